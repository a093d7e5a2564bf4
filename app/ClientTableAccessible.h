#pragma once

namespace tovrin {

// What a screen reader sees of the client table: the table, its header cells and its cells,
// with the children laid out as the toolkit lays out a table view's (the corner, the column
// headers, then for each row its header and its cells), so that the view's own focus events
// name the right cell. A checkable cell offers "Toggle", which checks or unchecks it through
// the model as a click does.

// Makes the accessibility layer use these interfaces for TClientTableView. Idempotent.
void InstallClientTableAccessible();

// The child index of a cell; row -1 is the column headers, column -1 the row headers.
inline int ClientTableChildIndex(int row, int column, int columnCount) {
  return (row + 1) * (columnCount + 1) + column + 1;
}

}  // namespace tovrin
