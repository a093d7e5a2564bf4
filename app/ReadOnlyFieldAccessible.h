#pragma once

namespace tovrin {

// What a screen reader sees of a one-line text field that is read-only when its interface is
// first made: text it can read, select and move through, read-only and not editable. The
// toolkit's own interface of a line edit calls even a read-only one editable, so a reader
// offers to type into it. A listening reader asks for a widget's interface as soon as it is
// given a parent: make the field read-only before that.

// Makes the accessibility layer use this for read-only QLineEdits. Idempotent.
void InstallReadOnlyFieldAccessible();

}  // namespace tovrin
