// Tests of parsed token lists as storage: lists living side by side, freeing, and scanning across
// block boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/HTMLparse.h"

namespace {

std::string Dump(const MarkUp* m) {
    std::string out;
    for (; m != nullptr; m = m->next) {
        if (!out.empty()) out += "|";
        if (m->type == MARK_TEXT)
            out += std::string("T:") + m->text;
        else if (m->is_end)
            out += std::string("E:") + m->end_tag;
        else
            out += std::string("M:") + m->tag;
    }
    return out;
}

// Lists stay intact while others are parsed and freed in any order; the sanitizer
// build catches a block freed twice or too early, and any list left behind.
TEST(TokenLists, ManyListsLiveAndDieInAnyOrder) {
    std::vector<std::string> pages;
    std::vector<MarkUp*> lists;
    for (int i = 0; i < 40; ++i) {
        std::string page;
        for (int j = 0; j <= i * 7; ++j)
            page += "<p>para " + std::to_string(i) + "." + std::to_string(j) + " &amp; more";
        pages.push_back(page);
        lists.push_back(HTMLParse(nullptr, pages.back().c_str()));
    }
    auto expected = [&](int i) {
        std::string out;
        for (int j = 0; j <= i * 7; ++j) {
            if (!out.empty()) out += "|";
            out += "M:p|T:para " + std::to_string(i) + "." + std::to_string(j) + " & more";
        }
        return out;
    };
    // Free the even ones, newest first, then check the odd ones and re-parse into them.
    for (int i = 38; i >= 0; i -= 2) {
        FreeObjList(lists[i]);
        lists[i] = nullptr;
    }
    for (int i = 1; i < 40; i += 2) {
        ASSERT_EQ(Dump(lists[i]), expected(i)) << i;
        lists[i] = HTMLParse(lists[i], pages[i - 1].c_str());
        EXPECT_EQ(Dump(lists[i]), expected(i - 1)) << i;
    }
    for (MarkUp* l : lists)
        FreeObjList(l);
}

// A list owns its tokens: a part cut off a parsed list is freed alone, and the rest
// stays whole until it is freed too. The sanitizer build reports a token freed twice,
// read after its store went, or left behind.
TEST(TokenLists, APartCutOffAListIsFreedAlone) {
    const char page[] = "<b>one</b> two <i>three</i>";
    MarkUp* list = HTMLParse(nullptr, page);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    MarkUp* tail = list->next->next;
    list->next->next = nullptr;
    FreeObjList(tail);
    EXPECT_EQ(Dump(list), "M:b|T:one");
    HTMLParse(list, nullptr);
}

// A token made elsewhere and linked into a parsed list (or the other way round) is
// freed with the list, whichever kind is at its head.
TEST(TokenLists, ListsMixingParsedAndAddedTokensFreeEveryToken) {
    auto added = [](const char* s) {
        auto* m = static_cast<MarkUp*>(std::calloc(1, sizeof(MarkUp)));
        m->type = MARK_TEXT;
        m->text = strdup(s);
        return m;
    };
    MarkUp* parsed = HTMLParse(nullptr, "<p>a<p>b");
    MarkUp* tail = parsed;
    while (tail->next != nullptr)
        tail = tail->next;
    AddObj(&parsed, tail, added("c"), 0);
    EXPECT_EQ(Dump(parsed), "M:p|T:a|M:p|T:b|T:c");
    FreeObjList(parsed);

    MarkUp* head = nullptr;
    MarkUp* end = AddObj(&head, nullptr, added("x"), 0);
    end->next = HTMLParse(nullptr, "<i>y</i>");
    EXPECT_EQ(Dump(head), "T:x|M:i|T:y|E:/i");
    FreeObjList(head);
}

// Text and mark ends and the "&" that asks for expansion are found in 16-byte steps:
// every position of them around the step boundaries must give the same tokens.
TEST(TokenLists, EndsAndEntitiesAtEveryOffset) {
    for (int pad = 0; pad < 48; ++pad) {
        const std::string x(pad, 'x');
        const struct {
            std::string html;
            std::string tokens;
        } cases[] = {
            {x + "&lt;y<b>z", "T:" + x + "<y|M:b|T:z"},
            {x + "<br>", (pad ? "T:" + x + "|" : std::string()) + "M:br"},
            {"<a href=\"" + x + "&amp;q\">t</a>", "M:a href=\"" + x + "&q\"|T:t|E:/a"},
            {"<img src=" + x + ">" + x + "a < b &gt c", "M:img src=" + x + "|T:" + x + "a < b > c"},
            {x + "&copy", "T:" + x + "\xc2\xa9"},
            {x + "<", "T:" + x + "<"},
        };
        for (const auto& c : cases) {
            MarkUp* list = HTMLParse(nullptr, c.html.c_str());
            EXPECT_EQ(Dump(list), c.tokens) << "input: " << c.html;
            FreeObjList(list);
        }
    }
}

// A mark with no ">" ends the document there; the text before it stays.
TEST(TokenLists, UnclosedMarkAtAnyOffset) {
    for (int pad = 1; pad < 40; ++pad) {
        const std::string html = std::string(pad, 't') + "<b " + std::string(pad, 'u');
        MarkUp* list = HTMLParse(nullptr, html.c_str());
        EXPECT_EQ(Dump(list), "T:" + std::string(pad, 't')) << html;
        FreeObjList(list);
    }
}

} // namespace
