// Browsing from the keyboard and the wheel as in other browsers of today: the page's keys and wheel
// (the "browseTrans" resource), Forward, the URL field from the keyboard, search again, bookmarking
// the page at once, the middle button, the wheel in lists, and the window's titles.
#pragma once
#include <X11/Intrinsic.h>

#include <string>

// The bindings the page's view gets when "browseTrans" is not set; new-window and close-window
// lines only when those actions exist.
std::string DefaultBrowseTranslations();

// Registers forward, focus-url, search-again, stop, bookmark-page, open-primary, zoom and
// wheel-scroll.
void RegisterBrowseActions(XtAppContext app);

// Gives the page's view the browsing bindings over the key translations (after each time those
// are installed).
void InstallBrowseTranslations(Widget html);

// The window and icon titles for the page shown: "TITLE - Talvira", the URL when the page has
// no title; kept as the user's own when a title was given at start-up (-title, a resource).
void ShowWindowTitle(const std::string& title, const std::string& url);
// The text ShowWindowTitle sets, in UTF-8 (no X). A title that is not UTF-8 is read as Latin-1.
std::string WindowTitleText(const std::string& title, const std::string& url);

// The text's size from the "zoom" resource (-zoom), before the first page is shown.
void StartZoom();

// A button-2 release on a link has run the anchor callback: open-primary leaves it alone.
void NoteLinkFollowed(Time when);

// The pointer is on a link (text the target) or on none (empty text): the status line shows it.
void ShowHoveredLink(const char* href);
