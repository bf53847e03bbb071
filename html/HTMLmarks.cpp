// The layout's mark dispatch table: the opening and closing handler of every mark kind.
#include "html/HTMLmarks.h"

#include <array>

namespace {

// Built at compile time and indexed by mark kind, so the order of the assignments doesn't matter
// as long as each kind is set once. The array starts value-initialised: a kind given no entry here
// keeps two null handlers.
constexpr std::array<MarkHandlers, kMarkKindCount> kHandlers = [] {
    std::array<MarkHandlers, kMarkKindCount> t{};
    t[MARK_TEXT] = {PlaceText, PlaceText};
    t[MARK_TITLE] = {OpenTitle, CloseTitle};
    t[MARK_CAPTION] = {OpenCaption, CloseCaption};
    for (MarkKind k : {MARK_H1, MARK_H2, MARK_H3, MARK_H4, MARK_H5, MARK_H6})
        t[k] = {OpenHeading, CloseHeading};
    t[MARK_P] = {OpenParagraph, CloseParagraph};
    for (MarkKind k : {MARK_DIV, MARK_SECTION, MARK_ARTICLE, MARK_HEADER, MARK_FOOTER, MARK_NAV,
                       MARK_MAIN, MARK_ASIDE, MARK_FIGCAPTION, MARK_DETAILS, MARK_SUMMARY,
                       MARK_CENTER, MARK_LEGEND, MARK_HGROUP, MARK_FIGURE, MARK_FIELDSET})
        t[k] = {OpenBlock, CloseBlock};
    for (MarkKind k : {MARK_U, MARK_INS})
        t[k] = {OpenUnderline, CloseUnderline};
    for (MarkKind k : {MARK_STRIKE, MARK_S, MARK_DEL})
        t[k] = {OpenStrike, CloseStrike};
    for (MarkKind k : {MARK_SUP, MARK_SUB})
        t[k] = {OpenRaised, CloseRaised};
    // Quote, line break and rule have the same handler in both slots, so a closing mark is
    // dispatched just like an opening one.
    t[MARK_Q] = {PlaceQuote, PlaceQuote};
    t[MARK_BR] = {PlaceLineBreak, PlaceLineBreak};
    t[MARK_HR] = {PlaceRule, PlaceRule};
    t[MARK_A] = {OpenAnchor, CloseAnchor};
    // The fixed, bold and italic groups differ only in their opener; they share CloseFontChange,
    // which therefore has to serve all three.
    for (MarkKind k : {MARK_TT, MARK_CODE, MARK_SAMP, MARK_KBD})
        t[k] = {OpenFixed, CloseFontChange};
    for (MarkKind k : {MARK_B, MARK_STRONG})
        t[k] = {OpenBold, CloseFontChange};
    for (MarkKind k : {MARK_I, MARK_EM, MARK_VAR, MARK_CITE})
        t[k] = {OpenItalic, CloseFontChange};
    t[MARK_ADDRESS] = {OpenAddress, CloseAddress};
    t[MARK_BLOCKQUOTE] = {OpenBlockquote, CloseBlockquote};
    for (MarkKind k : {MARK_UL, MARK_OL, MARK_MENU, MARK_DIR})
        t[k] = {OpenList, CloseList};
    // A null closer means the end mark has no handler of its own, so a caller has to test the slot
    // before calling it. Items, terms and definitions thus cannot rely on a closing step to finish
    // their work.
    t[MARK_LI] = {OpenListItem, nullptr};
    t[MARK_DL] = {OpenDefinitionList, CloseDefinitionList};
    t[MARK_DT] = {OpenTerm, nullptr};
    t[MARK_DD] = {OpenDefinition, nullptr};
    t[MARK_PRE] = {OpenPre, ClosePre};
    t[MARK_XMP] = {OpenLiteral, CloseLiteral};
    t[MARK_LISTING] = {OpenLiteral, CloseLiteral};
    t[MARK_PLAINTEXT] = {OpenLiteral, OpenLiteral}; // it runs to the end, past its end mark
    t[MARK_IMG] = {PlaceImage, nullptr};
    t[MARK_FORM] = {OpenFormMark, CloseFormMark};
    t[MARK_INPUT] = {PlaceInput, nullptr};
    t[MARK_SELECT] = {OpenSelect, CloseSelect};
    t[MARK_OPTION] = {OpenOption, CloseOption};
    t[MARK_TEXTAREA] = {OpenTextArea, CloseTextArea};
    t[MARK_BUTTON] = {OpenButtonMark, CloseButtonMark};
    // Video and audio share their opener with the frame and embed kinds below, but only these two
    // have work to do at the end mark.
    for (MarkKind k : {MARK_VIDEO, MARK_AUDIO})
        t[k] = {PlaceMediaLink, CloseMedia};
    for (MarkKind k : {MARK_IFRAME, MARK_FRAME, MARK_EMBED, MARK_OBJECT, MARK_SOURCE})
        t[k] = {PlaceMediaLink, nullptr};
    t[MARK_ISINDEX] = {PlaceIsIndex, nullptr};
    // Only the opening table mark has its own handler. The table's end and both ends of rows and
    // cells go to PlaceTableMark, which must tell these cases apart itself.
    t[MARK_TABLE] = {OpenTable, PlaceTableMark};
    for (MarkKind k : {MARK_TR, MARK_TD, MARK_TH})
        t[k] = {PlaceTableMark, PlaceTableMark};
    return t;
}();

constexpr MarkHandlers kNone{};

} // namespace

// Looks up the handlers without ever failing: a kind below 0 or at kMarkKindCount and above gets
// the empty pair instead of reading outside the array. Both results have static storage, so the
// reference stays valid for the whole run.
const MarkHandlers& HandlersOf(MarkKind kind) {
    if (kind < 0 || kind >= kMarkKindCount) return kNone;
    return kHandlers[kind];
}
