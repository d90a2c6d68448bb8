/*
 * Tests for the chat event messages. A join keeps its own copy of the member list, each event
 * holds the fields it was built with, and the four event classes are told apart by class: each one
 * inherits from TChatMsg and from none of the other three.
 */
#include "messaging/ChatMessages.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ChatMessages, JoinKeepsItsOwnMembers) {
    auto members = std::make_unique<TWordList>();
    members->Add("bob");
    members->Add("ann");
    // The join copies the list, so the members are still there after the caller's list is
    // destroyed on the next line.
    TChatJoinMsg join("{chat}", *members);
    members.reset();
    EXPECT_EQ(join.ChatID, "{chat}");
    ASSERT_TRUE(join.Members);
    // Words() gives the members sorted, although bob was added first.
    EXPECT_EQ(join.Members->Words(), (std::vector<std::string>{"ann", "bob"}));
    // A join made without members still has a list, an empty one.
    EXPECT_EQ(TChatJoinMsg("x").Members->Count(), 0);
}

TEST(ChatMessages, EventsCarryTheirFields) {
    // The length is given explicitly so the embedded NUL bytes stay part of the text, which must
    // come back unchanged.
    const std::string cipher("\x00\xFF\x00z", 4);
    TChatMessage msg("forum", "ann", cipher);
    EXPECT_EQ(msg.Text, cipher);
    EXPECT_EQ(msg.From, "ann");
    EXPECT_EQ(TChatLeaveMsg("c", "bob").User, "bob");
    EXPECT_EQ(TChatCloseMsg("c", 17).Code, 17);
    EXPECT_EQ(TChatCloseMsg("c").Code, 0);

    // The chat window tells the events apart by class.
    std::unique_ptr<TChatMsg> events[] = {
        std::make_unique<TChatJoinMsg>("c"), std::make_unique<TChatMessage>("c"),
        std::make_unique<TChatLeaveMsg>("c"), std::make_unique<TChatCloseMsg>("c")};
    const TClass* classes[] = {&TChatJoinMsg::StaticClass(), &TChatMessage::StaticClass(),
                               &TChatLeaveMsg::StaticClass(), &TChatCloseMsg::StaticClass()};
    // Each event inherits from its own class and from no other of the four, so none of them
    // derives from another.
    for (size_t k = 0; k < std::size(events); ++k) {
        EXPECT_TRUE(events[k]->InheritsFrom(TChatMsg::StaticClass()));
        for (size_t j = 0; j < std::size(classes); ++j)
            EXPECT_EQ(events[k]->InheritsFrom(*classes[j]), j == k);
    }
    EXPECT_EQ(events[2]->ClassName(), "TChatLeaveMsg");
}

}  // namespace
