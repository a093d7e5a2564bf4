#pragma once
// Shell-style patterns over a whole text: "*" any run of characters ("/" included, unlike a path
// pattern), "?" one character, "[abc]", "[a-z]" and "[!abc]" one of a set; every other character
// stands for itself. A "[" without its "]" is a plain "[".

#include <QRegularExpression>
#include <QString>

namespace tovrin {

QRegularExpression ShellGlob(const QString& APattern,
                             Qt::CaseSensitivity ACase = Qt::CaseSensitive);

}  // namespace tovrin
