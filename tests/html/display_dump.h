// Test support: a display list as readable text, one line per element, and a unified diff of two.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "html/HTMLP.h"
#include "html/display_list.h"

// The role name of a font of the document (the first role it fills), "-" for none.
inline const char* FontRole(const DocumentFonts& fonts, const TextFont* font) {
    if (font == nullptr) return "-";
    for (const DocumentFonts::Role& r : DocumentFonts::kRoles)
        if (fonts.*r.field == font) return r.name;
    return "?";
}

// s in double quotes, with C escapes for quotes, backslashes and bytes outside printable ASCII.
inline std::string Quoted(const char* s) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", *p);
            out += buf;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

// One line per element: kind, position, size, line number, the offset from the line's top,
// then what the kind carries (font and text, bullet depth, frame sides, picture source),
// decorations and the anchor. A first line gives the document's height, width and lines.
inline std::string DisplayDump(const HTMLPart& part, int height, int width) {
    static const char* const kinds[] = {"?",     "text", "bullet", "lf",
                                        "image", "ctrl", "rule",   "frame"};
    std::string out = "document h=" + std::to_string(height) + " w=" + std::to_string(width) +
                      " lines=" + std::to_string(part.lineCount) + "\n";
    for (const ElementRecord* e = part.formattedElements; e != nullptr; e = e->next) {
        const unsigned kind = e->type <= ELEM_FRAME ? e->type : 0;
        out += kinds[kind];
        out += " x=" + std::to_string(e->x) + " y=" + std::to_string(e->y) +
               " w=" + std::to_string(e->width) + " h=" + std::to_string(e->line_height) +
               " ln=" + std::to_string(e->line_number);
        if (e->y_offset != 0) out += " off=" + std::to_string(e->y_offset);
        switch (e->type) {
        case ELEM_TEXT:
            out += std::string(" ") + FontRole(part.fonts, e->font) + " " +
                   Quoted(e->text != nullptr ? e->text : "");
            break;
        case ELEM_BULLET:
            out += " depth=" + std::to_string(BulletDepth(e));
            break;
        case ELEM_LINEFEED:
            if (e->soft_wrap) out += " wrap";
            break;
        case ELEM_IMAGE:
            out += " align=" + std::to_string(e->alignment) + " " +
                   Quoted(e->text != nullptr ? e->text : "");
            break;
        case ELEM_FRAME: {
            const int bits = FrameSidesOf(e);
            std::string sides;
            if (bits & FRAME_TOP) sides += 'T';
            if (bits & FRAME_BOTTOM) sides += 'B';
            if (bits & FRAME_LEFT) sides += 'L';
            if (bits & FRAME_RIGHT) sides += 'R';
            out += " sides=" + sides + " thick=" + std::to_string(FrameThickness(e));
            break;
        }
        default:
            break;
        }
        if (e->underline_count != 0) out += " ul=" + std::to_string(e->underline_count);
        if (e->dashed_underline) out += " dashed";
        if (e->strikeout) out += " strike";
        if (e->fg != part.foreground) out += " fg=" + std::to_string(e->fg);
        if (e->anchor_href != nullptr) out += " href=" + Quoted(e->anchor_href);
        if (e->anchor_name != nullptr) out += " name=" + Quoted(e->anchor_name);
        out += "\n";
    }
    return out;
}

// The first max_lines lines of `diff -u` from the file want_path to the text got (written
// to got_path).
inline std::string UnifiedDiff(const std::string& want_path, const std::string& got_path,
                               const std::string& got, int max_lines) {
    std::ofstream(got_path, std::ios::binary) << got;
    const std::string command =
        "diff -u '" + want_path + "' '" + got_path + "' | head -n " + std::to_string(max_lines);
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}
