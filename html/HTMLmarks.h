// The layout's mark dispatch: for each kind of mark, the handler of its opening and of its
// closing (one named function per mark, defined with the layout in HTMLformat.cpp).
#pragma once
#include "html/HTML.h"
#include "html/HTMLparse.h"

// Lays out (or takes note of) one mark at the position (*x, *y) and moves the position on.
using MarkHandler = void (*)(HTMLWidget hw, MarkUp* mark, int* x, int* y);

struct MarkHandlers {
    MarkHandler open = nullptr;  // for the start mark (and text)
    MarkHandler close = nullptr; // for the end mark
};

// The handlers of a kind; both null for a kind the layout passes over.
const MarkHandlers& HandlersOf(MarkKind kind);

// The handlers, by the marks they serve.
void PlaceText(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenTitle(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseTitle(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenCaption(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseCaption(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenHeading(HTMLWidget hw, MarkUp* mark, int* x, int* y); // h1 .. h6
void CloseHeading(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenParagraph(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseParagraph(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenBlock(HTMLWidget hw, MarkUp* mark, int* x, int* y); // div, section, center, ...
void CloseBlock(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenUnderline(HTMLWidget hw, MarkUp* mark, int* x, int* y); // u, ins
void CloseUnderline(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenStrike(HTMLWidget hw, MarkUp* mark, int* x, int* y); // strike, s, del
void CloseStrike(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenRaised(HTMLWidget hw, MarkUp* mark, int* x, int* y); // sup, sub
void CloseRaised(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void PlaceQuote(HTMLWidget hw, MarkUp* mark, int* x, int* y);     // q, both ends
void PlaceLineBreak(HTMLWidget hw, MarkUp* mark, int* x, int* y); // br, both ends
void PlaceRule(HTMLWidget hw, MarkUp* mark, int* x, int* y);      // hr, both ends
void OpenAnchor(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseAnchor(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenFixed(HTMLWidget hw, MarkUp* mark, int* x, int* y);  // tt, code, samp, kbd
void OpenBold(HTMLWidget hw, MarkUp* mark, int* x, int* y);   // b, strong
void OpenItalic(HTMLWidget hw, MarkUp* mark, int* x, int* y); // i, em, var, cite
void CloseFontChange(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenAddress(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseAddress(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenBlockquote(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseBlockquote(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenList(HTMLWidget hw, MarkUp* mark, int* x, int* y); // ul, ol, menu, dir
void CloseList(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenListItem(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenDefinitionList(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseDefinitionList(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenTerm(HTMLWidget hw, MarkUp* mark, int* x, int* y);       // dt
void OpenDefinition(HTMLWidget hw, MarkUp* mark, int* x, int* y); // dd
void OpenPre(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void ClosePre(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenLiteral(HTMLWidget hw, MarkUp* mark, int* x, int* y); // xmp, listing, plaintext
void CloseLiteral(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void PlaceImage(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenFormMark(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseFormMark(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void PlaceInput(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenSelect(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseSelect(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenOption(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseOption(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenTextArea(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseTextArea(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenButtonMark(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void CloseButtonMark(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void PlaceMediaLink(HTMLWidget hw, MarkUp* mark, int* x, int* y); // video, audio, iframe, ...
void CloseMedia(HTMLWidget hw, MarkUp* mark, int* x, int* y);     // video, audio
void PlaceIsIndex(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void OpenTable(HTMLWidget hw, MarkUp* mark, int* x, int* y);
void PlaceTableMark(HTMLWidget hw, MarkUp* mark, int* x, int* y); // tr, td, th, end of table
