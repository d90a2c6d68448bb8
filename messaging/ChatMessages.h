#pragma once
// Chat events: what the command handlers tell a chat window, handed over in
// process (never streamed). Each event names the chat it belongs to.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/objSet.h"
#include "foundation/objStream.h"

class TChatMsg : public TObject {
    TQ_ABSTRACT_CLASS(TChatMsg, TObject)
public:
    explicit TChatMsg(std::string chatID) : ChatID(std::move(chatID)) {}
    // A chat's GUID text, or a forum's title.
    std::string ChatID;
};

class TChatJoinMsg : public TChatMsg {
    TQ_ABSTRACT_CLASS(TChatJoinMsg, TChatMsg)
public:
    explicit TChatJoinMsg(std::string chatID)
        : TChatMsg(std::move(chatID)), Members(std::make_unique<TWordList>()) {}
    // Keeps a copy of members, so the caller may free its list at once.
    TChatJoinMsg(std::string chatID, const TWordList& members);
    TChatJoinMsg(const TChatJoinMsg&) = delete;
    TChatJoinMsg& operator=(const TChatJoinMsg&) = delete;

    std::unique_ptr<TWordList> Members;
};

class TChatMessage : public TChatMsg {
    TQ_ABSTRACT_CLASS(TChatMessage, TChatMsg)
public:
    explicit TChatMessage(std::string chatID) : TChatMsg(std::move(chatID)) {}
    TChatMessage(std::string chatID, std::string from, std::string text)
        : TChatMsg(std::move(chatID)), From(std::move(from)), Text(std::move(text)) {}

    std::string From;
    // As it arrived: enciphered when the chat has a key, so any bytes, NUL included.
    std::string Text;
};

class TChatLeaveMsg : public TChatMsg {
    TQ_ABSTRACT_CLASS(TChatLeaveMsg, TChatMsg)
public:
    explicit TChatLeaveMsg(std::string chatID) : TChatMsg(std::move(chatID)) {}
    TChatLeaveMsg(std::string chatID, std::string user)
        : TChatMsg(std::move(chatID)), User(std::move(user)) {}

    std::string User;
};

class TChatCloseMsg : public TChatMsg {
    TQ_ABSTRACT_CLASS(TChatCloseMsg, TChatMsg)
public:
    explicit TChatCloseMsg(std::string chatID) : TChatMsg(std::move(chatID)) {}
    TChatCloseMsg(std::string chatID, int32_t code) : TChatMsg(std::move(chatID)), Code(code) {}

    // The status of a refused join, or 0 when the server closed the chat.
    int32_t Code = 0;
};
