// Tables (HTMLtable): the layout's calls for table, tr, td, th and caption marks.
#pragma once

#include "html/HTML.h"

struct ElementRecord; // html/display_list.h
struct MarkUp;        // html/HTMLparse.h

// TableMark handles table, tr, td and th marks.
void TableMark(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void EnsureTableItemOpen(HTMLWidget hw, int* x, int* y);
bool TableInCell();                  // inside a table and inside a cell
void TableSetCaption(char* caption); // takes ownership (malloc'd)
// Marks a line end placed in a cell for the column fix-up (LinefeedPlace).
void TableMarkLineEnd(ElementRecord* line_end);
// Right end of a rule placed in the current cell.
int TableRuleEnd();
// Closes the tables a mark list left open, counting one violation each.
void CloseOpenTables(HTMLWidget hw, int* x, int* y);
// Frees table records left from an earlier layout.
void FreeTableRecords();

// The row and cell operations the mark handling drives. mark_text is read only by the
// openers (width, cellpadding, colspan).
void Table_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Row_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Row_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Item_Open(HTMLWidget hw, const char* mark_text, int* x, int* y);
void Table_Item_Close(HTMLWidget hw, const char* mark_text, int* x, int* y);
