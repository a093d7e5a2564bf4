#include "roster/WhereExpression.h"

#include <charconv>
#include <cmath>
#include <string>

#include "support/ShellGlob.h"

namespace tovrin {

EWhereSyntax::EWhereSyntax(int32_t APosition, const QString& AWhat)
    : Exception(QStringLiteral("--where: at position %1: %2").arg(APosition).arg(AWhat)),
      FPosition(APosition) {}

namespace {

enum class TOp { Eq, Ne, Lt, Le, Gt, Ge, Glob, NotGlob };

enum class TTokenKind {
  Field,
  Number,
  Text,
  True,
  False,
  Null,
  Op,
  And,
  Or,
  Not,
  Open,
  Close,
  End
};

struct TToken {
  TTokenKind Kind = TTokenKind::End;
  int32_t Position = 0;  // from 1
  QString Text;          // a field's name, a text's content
  double Number = 0;
  TOp Op = TOp::Eq;
};

class TLexer {
 public:
  explicit TLexer(const QString& AText) : FText(AText) {}

  TToken Next() {
    while (FAt < FText.size() && FText[FAt].isSpace()) ++FAt;
    TToken token;
    token.Position = int32_t(FAt) + 1;
    if (FAt >= FText.size()) return token;
    const QChar c = FText[FAt];
    auto two = [&](const char* APair) {
      return FAt + 1 < FText.size() && FText[FAt] == QLatin1Char(APair[0]) &&
             FText[FAt + 1] == QLatin1Char(APair[1]);
    };
    auto op = [&](TOp AOp, int ALength) {
      token.Kind = TTokenKind::Op;
      token.Op = AOp;
      FAt += ALength;
      return token;
    };
    if (two("&&")) return FAt += 2, token.Kind = TTokenKind::And, token;
    if (two("||")) return FAt += 2, token.Kind = TTokenKind::Or, token;
    if (two("==")) return op(TOp::Eq, 2);
    if (two("!=")) return op(TOp::Ne, 2);
    if (two("!~")) return op(TOp::NotGlob, 2);
    if (two("<=")) return op(TOp::Le, 2);
    if (two(">=")) return op(TOp::Ge, 2);
    if (c == QLatin1Char('<')) return op(TOp::Lt, 1);
    if (c == QLatin1Char('>')) return op(TOp::Gt, 1);
    if (c == QLatin1Char('~')) return op(TOp::Glob, 1);
    if (c == QLatin1Char('!')) return ++FAt, token.Kind = TTokenKind::Not, token;
    if (c == QLatin1Char('(')) return ++FAt, token.Kind = TTokenKind::Open, token;
    if (c == QLatin1Char(')')) return ++FAt, token.Kind = TTokenKind::Close, token;
    if (c == QLatin1Char('"')) return Text(token);
    if (c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.')) return Number(token);
    if (c.isLetter() || c == QLatin1Char('_')) return Word(token);
    throw EWhereSyntax(token.Position, QStringLiteral("unexpected character '%1'").arg(c));
  }

 private:
  TToken Text(TToken& token) {
    ++FAt;
    while (FAt < FText.size() && FText[FAt] != QLatin1Char('"')) {
      if (FText[FAt] == QLatin1Char('\\') && FAt + 1 < FText.size()) ++FAt;
      token.Text += FText[FAt++];
    }
    if (FAt >= FText.size()) throw EWhereSyntax(token.Position, QStringLiteral("unclosed text"));
    ++FAt;
    token.Kind = TTokenKind::Text;
    return token;
  }

  TToken Number(TToken& token) {
    qsizetype end = FAt + 1;
    while (end < FText.size() &&
           (FText[end].isLetterOrNumber() || FText[end] == QLatin1Char('.') ||
            ((FText[end] == QLatin1Char('-') || FText[end] == QLatin1Char('+')) &&
             (FText[end - 1] == QLatin1Char('e') || FText[end - 1] == QLatin1Char('E')))))
      ++end;
    const std::string digits = FText.mid(FAt, end - FAt).toStdString();
    const auto [ptr, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), token.Number);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(token.Number))
      throw EWhereSyntax(token.Position,
                         QStringLiteral("not a number: %1").arg(QString::fromStdString(digits)));
    FAt = end;
    token.Kind = TTokenKind::Number;
    return token;
  }

  TToken Word(TToken& token) {
    qsizetype end = FAt;
    while (end < FText.size() && (FText[end].isLetterOrNumber() || FText[end] == QLatin1Char('_')))
      ++end;
    token.Text = FText.mid(FAt, end - FAt);
    FAt = end;
    if (token.Text == QLatin1String("true"))
      token.Kind = TTokenKind::True;
    else if (token.Text == QLatin1String("false"))
      token.Kind = TTokenKind::False;
    else if (token.Text == QLatin1String("null"))
      token.Kind = TTokenKind::Null;
    else
      token.Kind = TTokenKind::Field;
    return token;
  }

  const QString& FText;
  qsizetype FAt = 0;
};

QString TypeName(TWhereType AType) {
  switch (AType) {
    case TWhereType::Text:
      return QStringLiteral("a text");
    case TWhereType::Number:
      return QStringLiteral("a number");
    case TWhereType::Boolean:
      return QStringLiteral("a boolean");
  }
  return {};
}

}  // namespace

struct TWhereExpression::TNode {
  enum class TKind { Or, And, Not, Compare } Kind = TKind::Compare;
  std::vector<std::shared_ptr<const TNode>> Children;
  int32_t Field = -1;
  TOp Op = TOp::Eq;
  TWhereValue Literal;  // monostate: null
  QRegularExpression Glob;
};

namespace {

using TNode = TWhereExpression::TNode;
using TNodePtr = std::shared_ptr<const TNode>;

class TParser {
 public:
  TParser(const QString& AText, const std::vector<TWhereField>& AFields)
      : FLexer(AText), FFields(AFields) {
    FToken = FLexer.Next();
  }

  TNodePtr Whole() {
    TNodePtr root = Or(0);
    if (FToken.Kind != TTokenKind::End)
      throw EWhereSyntax(FToken.Position, FToken.Kind == TTokenKind::Close
                                              ? QStringLiteral("')' without '('")
                                              : QStringLiteral("expected && or || here"));
    return root;
  }

 private:
  void Advance() { FToken = FLexer.Next(); }

  // Each "(" and "!" is one level deeper; the recursion is bounded by them.
  void Deeper(int32_t ADepth) const {
    if (ADepth > TWhereExpression::kMaxDepth)
      throw EWhereSyntax(FToken.Position, QStringLiteral("nested too deeply"));
  }

  TNodePtr Chain(TNode::TKind AKind, TTokenKind ASeparator, int32_t ADepth,
                 TNodePtr (TParser::*ANext)(int32_t)) {
    TNodePtr first = (this->*ANext)(ADepth);
    if (FToken.Kind != ASeparator) return first;
    auto node = std::make_shared<TNode>();
    node->Kind = AKind;
    node->Children.push_back(std::move(first));
    while (FToken.Kind == ASeparator) {
      Advance();
      node->Children.push_back((this->*ANext)(ADepth));
    }
    return node;
  }

  TNodePtr Or(int32_t ADepth) {
    return Chain(TNode::TKind::Or, TTokenKind::Or, ADepth, &TParser::And);
  }
  TNodePtr And(int32_t ADepth) {
    return Chain(TNode::TKind::And, TTokenKind::And, ADepth, &TParser::Unary);
  }

  TNodePtr Unary(int32_t ADepth) {
    if (FToken.Kind == TTokenKind::Not || FToken.Kind == TTokenKind::Open) Deeper(ADepth + 1);
    if (FToken.Kind == TTokenKind::Not) {
      Advance();
      auto node = std::make_shared<TNode>();
      node->Kind = TNode::TKind::Not;
      node->Children.push_back(Unary(ADepth + 1));
      return node;
    }
    if (FToken.Kind == TTokenKind::Open) {
      const int32_t open = FToken.Position;
      Advance();
      TNodePtr inner = Or(ADepth + 1);
      if (FToken.Kind != TTokenKind::Close)
        throw EWhereSyntax(open, QStringLiteral("'(' is not closed"));
      Advance();
      return inner;
    }
    return Comparison();
  }

  TNodePtr Comparison() {
    if (FToken.Kind != TTokenKind::Field)
      throw EWhereSyntax(FToken.Position, FToken.Kind == TTokenKind::End
                                              ? QStringLiteral("expected a field at the end")
                                              : QStringLiteral("expected a field"));
    const TToken field = FToken;
    auto node = std::make_shared<TNode>();
    for (size_t i = 0; i < FFields.size(); ++i)
      if (FFields[i].Name == field.Text) node->Field = int32_t(i);
    if (node->Field < 0)
      throw EWhereSyntax(field.Position, QStringLiteral("unknown field '%1'").arg(field.Text));
    const TWhereType type = FFields[size_t(node->Field)].Type;
    Advance();
    if (FToken.Kind != TTokenKind::Op) {
      if (type != TWhereType::Boolean)
        throw EWhereSyntax(FToken.Position,
                           QStringLiteral("expected a comparison after '%1'").arg(field.Text));
      node->Literal = true;
      return node;
    }
    node->Op = FToken.Op;
    const int32_t opAt = FToken.Position;
    Advance();
    const TToken literal = FToken;
    Advance();
    const bool glob = node->Op == TOp::Glob || node->Op == TOp::NotGlob;
    const bool order = node->Op != TOp::Eq && node->Op != TOp::Ne && !glob;
    switch (literal.Kind) {
      case TTokenKind::Null:
        if (glob || order) throw EWhereSyntax(opAt, QStringLiteral("null takes only == and !="));
        return node;
      case TTokenKind::Number:
        node->Literal = literal.Number;
        break;
      case TTokenKind::Text:
        node->Literal = literal.Text;
        break;
      case TTokenKind::True:
        node->Literal = true;
        break;
      case TTokenKind::False:
        node->Literal = false;
        break;
      default:
        throw EWhereSyntax(literal.Position, QStringLiteral("expected a value"));
    }
    const TWhereType given = std::holds_alternative<double>(node->Literal)    ? TWhereType::Number
                             : std::holds_alternative<QString>(node->Literal) ? TWhereType::Text
                                                                              : TWhereType::Boolean;
    if (given != type)
      throw EWhereSyntax(
          literal.Position,
          QStringLiteral("'%1' is %2, not %3").arg(field.Text, TypeName(type), TypeName(given)));
    if (glob && type != TWhereType::Text)
      throw EWhereSyntax(opAt, QStringLiteral("~ matches texts only"));
    if (order && type != TWhereType::Number)
      throw EWhereSyntax(
          opAt,
          QStringLiteral("'%1' is %2: only == and != compare it").arg(field.Text, TypeName(type)));
    if (glob) node->Glob = ShellGlob(std::get<QString>(node->Literal));
    return node;
  }

  TLexer FLexer;
  const std::vector<TWhereField>& FFields;
  TToken FToken;
};

bool Known(const TWhereValue& AValue) {
  if (std::holds_alternative<std::monostate>(AValue)) return false;
  if (const double* number = std::get_if<double>(&AValue)) return !std::isnan(*number);
  return true;
}

bool Compare(const TNode& ANode, const TWhereValue& AValue) {
  const bool literalNull = std::holds_alternative<std::monostate>(ANode.Literal);
  if (!Known(AValue) || literalNull) {
    const bool same = Known(AValue) == !literalNull;
    if (ANode.Op == TOp::Eq) return same && literalNull;
    if (ANode.Op == TOp::Ne) return !(same && literalNull);
    return false;
  }
  if (AValue.index() != ANode.Literal.index()) return false;
  if (const QString* text = std::get_if<QString>(&AValue)) {
    if (ANode.Op == TOp::Glob) return ANode.Glob.match(*text).hasMatch();
    if (ANode.Op == TOp::NotGlob) return !ANode.Glob.match(*text).hasMatch();
    const bool equal = *text == std::get<QString>(ANode.Literal);
    return ANode.Op == TOp::Eq ? equal : !equal;
  }
  if (const bool* flag = std::get_if<bool>(&AValue)) {
    const bool equal = *flag == std::get<bool>(ANode.Literal);
    return ANode.Op == TOp::Eq ? equal : !equal;
  }
  const double value = std::get<double>(AValue), literal = std::get<double>(ANode.Literal);
  switch (ANode.Op) {
    case TOp::Eq:
      return value == literal;
    case TOp::Ne:
      return value != literal;
    case TOp::Lt:
      return value < literal;
    case TOp::Le:
      return value <= literal;
    case TOp::Gt:
      return value > literal;
    case TOp::Ge:
      return value >= literal;
    default:
      return false;
  }
}

bool Evaluate(const TNode& ANode, const std::function<TWhereValue(int32_t)>& AValue) {
  switch (ANode.Kind) {
    case TNode::TKind::Or:
      for (const TNodePtr& child : ANode.Children)
        if (Evaluate(*child, AValue)) return true;
      return false;
    case TNode::TKind::And:
      for (const TNodePtr& child : ANode.Children)
        if (!Evaluate(*child, AValue)) return false;
      return true;
    case TNode::TKind::Not:
      return !Evaluate(*ANode.Children.front(), AValue);
    case TNode::TKind::Compare:
      return Compare(ANode, AValue(ANode.Field));
  }
  return false;
}

}  // namespace

TWhereExpression TWhereExpression::Parse(const QString& AText,
                                         const std::vector<TWhereField>& AFields) {
  if (AText.size() > kMaxLength)
    throw EWhereSyntax(kMaxLength + 1, QStringLiteral("longer than %1 characters").arg(kMaxLength));
  TParser parser(AText, AFields);
  return TWhereExpression(parser.Whole());
}

bool TWhereExpression::Matches(const std::function<TWhereValue(int32_t)>& AValue) const {
  return Evaluate(*FRoot, AValue);
}

}  // namespace tovrin
