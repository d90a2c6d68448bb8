/*
 * Copies a join event's member list into a list the event itself owns.
 */
#include "messaging/ChatMessages.h"

TChatJoinMsg::TChatJoinMsg(std::string chatID, const TWordList& members)
    : TChatMsg(std::move(chatID)), Members(std::make_unique<TWordList>()) {
    Members->AddAll(members);
}
