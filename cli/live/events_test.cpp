/*
 * Pins down which events a watch pass leads to, and the exact bytes each event becomes on the
 * stream. The first test runs a table of passes through eventsAfterPass(); the second compares
 * whole messages, so a change in key order, spacing or escaping fails it.
 */
#include "live/events.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

using Kind = LiveEvent::Kind;

// Each row gives the refusals open before, the pass, the events expected in order, and the
// refusals open after. The rows with a reload matter most: "x.twig" and "y.twig" get no event of
// their own there, yet must be in the map afterwards, since that is where the page finds them.
TEST(EventsAfterPass, WhatTheTabsAreTold) {
    struct Case {
        std::string name;
        OpenRefusals openBefore;
        PassOutcome pass;
        std::vector<LiveEvent> events;
        OpenRefusals openAfter;
    } cases[] = {
        {"nothing happened", {}, {}, {}, {}},
        {"stylesheets only: swapped",
         {},
         {{"assets/theme.css", "assets/extra.css"}, {}},
         {{Kind::Css, {"assets/theme.css", "assets/extra.css"}, ""}},
         {}},
        {"a template: reload", {}, {{"sections/hero.twig"}, {}}, {{Kind::Reload, {}, ""}}, {}},
        {"a stylesheet and a script: reload", {}, {{"assets/theme.css", "assets/app.js"}, {}}, {{Kind::Reload, {}, ""}}, {}},
        {"a stylesheet template is rendered by the store: reload", {}, {{"assets/theme.css.twig"}, {}}, {{Kind::Reload, {}, ""}}, {}},
        {"a stylesheet outside assets: reload", {}, {{"demo/assets/x.css"}, {}}, {{Kind::Reload, {}, ""}}, {}},
        {"a refusal",
         {},
         {{}, {{"sections/hero.twig", "line 3: unknown tag"}}},
         {{Kind::Refused, {"sections/hero.twig"}, "line 3: unknown tag"}},
         {{"sections/hero.twig", "line 3: unknown tag"}}},
        {"a refusal beside a stylesheet: both",
         {},
         {{"assets/theme.css"}, {{"assets/bad.css", "too large"}}},
         {{Kind::Css, {"assets/theme.css"}, ""}, {Kind::Refused, {"assets/bad.css"}, "too large"}},
         {{"assets/bad.css", "too large"}}},
        {"a refused stylesheet taken now: swapped and cleared",
         {{"assets/theme.css", "syntax"}, {"x.twig", "other"}},
         {{"assets/theme.css"}, {}},
         {{Kind::Css, {"assets/theme.css"}, ""}, {Kind::Clear, {"assets/theme.css"}, ""}},
         {{"x.twig", "other"}}},
        {"a refused template taken now: the reload shows what is still open",
         {{"sections/hero.twig", "syntax"}, {"x.twig", "other"}},
         {{"sections/hero.twig"}, {{"y.twig", "new"}}},
         {{Kind::Reload, {}, ""}},
         {{"x.twig", "other"}, {"y.twig", "new"}}},
        {"refused again: the new text",
         {{"a.twig", "old"}},
         {{}, {{"a.twig", "new"}}},
         {{Kind::Refused, {"a.twig"}, "new"}},
         {{"a.twig", "new"}}},
    };
    for (Case& c : cases) {
        // A copy, because eventsAfterPass() changes the map it is given, and the row's own
        // starting state stays as written.
        OpenRefusals open = c.openBefore;
        // This call has to come before the next check, which looks at what it did to open. The
        // row's name is printed on failure, as the rows share these two lines.
        EXPECT_EQ(eventsAfterPass(c.pass, open), c.events) << c.name;
        EXPECT_EQ(open, c.openAfter) << c.name;
    }
}

// Covers each kind of event and the state message, with the blank line that ends a message on the
// stream.
TEST(EventMessages, OneEventPerMessageAsJson) {
    EXPECT_EQ(eventMessage({Kind::Css, {"assets/a.css", "assets/b.css"}, ""}),
              "event: css\ndata: {\"paths\":[\"assets/a.css\",\"assets/b.css\"]}\n\n");
    // No paths and no message, but still a data line: an EventSource drops an event that has none.
    EXPECT_EQ(eventMessage({Kind::Reload, {}, ""}), "event: reload\ndata: {}\n\n");
    EXPECT_EQ(eventMessage({Kind::Clear, {"a.twig"}, ""}), "event: clear\ndata: {\"paths\":[\"a.twig\"]}\n\n");
    // A refusal's text is data, never markup, and its line breaks stay inside the one data line.
    EXPECT_EQ(eventMessage({Kind::Refused, {"a.twig"}, "line 1\n<b>bad</b>"}),
              "event: refused\ndata: {\"path\":\"a.twig\",\"message\":\"line 1\\n\\u003cb\\u003ebad\\u003c/b\\u003e\"}\n\n");
    // With nothing refused the list is there and empty, so a reader of the message can loop over
    // it without a special case.
    EXPECT_EQ(stateMessage({}), "event: state\ndata: {\"refused\":[]}\n\n");
    EXPECT_EQ(stateMessage({{"a.twig", "x"}}), "event: state\ndata: {\"refused\":[{\"path\":\"a.twig\",\"message\":\"x\"}]}\n\n");
}

}  // namespace
}  // namespace mw
