/*
 * Forwards each port call to the wrapped client engine. Calls that need the router or the transfer
 * check that it exists first. Without it, the counts give zero and the list is empty, Logout and
 * StartPingThread do nothing, and the requests to the server raise EClientRouter through Router().
 */
#include "ui/common/EnginePort.h"

#include "client/ClientGlobals.h"
#include "client/XMitMgr.h"

void TEnginePort::InitGlobals() {
    engine_.InitGlobals();
}

void TEnginePort::LoadServerInfo() {
    engine_.LoadServerInfo();
}

bool TEnginePort::IdentityExists() {
    return engine_.IdentityExists();
}

void TEnginePort::LoadUserData() {
    engine_.LoadUserData();
}

void TEnginePort::StartRouter() {
    engine_.StartRouter();
}

void TEnginePort::LoginUser() {
    engine_.LoginUser();
}

void TEnginePort::Logout() {
    if (engine_.Router) engine_.Router->Logout();
}

void TEnginePort::StopNetwork() {
    engine_.StopRouter();  // the keep-alive with it
    engine_.StopXMit();
}

void TEnginePort::Shutdown() {
    // The logout, when there is one to send, went out before.
    engine_.Shutdown(false);
}

void TEnginePort::MessageStored(int64_t MessageID) {
    engine_.MessageStored(MessageID);
}

void TEnginePort::MessageNotStored(int64_t MessageID) {
    engine_.MessageNotStored(MessageID);
}

void TEnginePort::MotdsStored(const TLinkedList& Motds, int32_t Count) {
    engine_.MotdsStored(Motds, Count);
}

void TEnginePort::StartPingThread() {
    // Starting the ping without a router is skipped. Stopping it is always passed on.
    if (engine_.Router) engine_.StartPingThread();
}

void TEnginePort::StopPingThread() {
    engine_.StopPingThread();
}

int32_t TEnginePort::WaitingCount() {
    // Gives zero while there is no router, so the count reads as nothing waiting.
    return engine_.Router ? engine_.Router->WaitingCount() : 0;
}

std::vector<TUnconfirmedLetter> TEnginePort::UnconfirmedLetters() {
    // Gives an empty list when there is no router.
    return engine_.Router ? engine_.Router->UnconfirmedLetters() : std::vector<TUnconfirmedLetter>();
}

int32_t TEnginePort::PendingCount() {
    // Gives zero when there is no attachment transfer.
    return engine_.XMit ? engine_.XMit->PendingCount() : 0;
}

// Every request below goes through here, so a request made without a link raises EClientRouter
// with a message rather than reaching a null router.
TClientRouter& TEnginePort::Router() {
    if (!engine_.Router) throw EClientRouter("There is no link to the server");
    return *engine_.Router;
}

TGUID TEnginePort::RequestFriendship(const std::string& ID, const std::string& Text) {
    // The router's GUID is returned unchanged, so the caller can match the answer to its request.
    return Router().RequestFriendship(ID, Text);
}

void TEnginePort::ReplyFriendship(const std::string& ID, TFriendshipReply Answer) {
    Router().ReplyFriendship(ID, Answer);
}

void TEnginePort::DeleteFriend(const std::string& ID) {
    Router().DeleteFriend(ID);
}

void TEnginePort::AddIgnore(const std::string& ID) {
    Router().AddIgnore(ID);
}

void TEnginePort::RemoveIgnore(const std::string& ID) {
    Router().RemoveIgnore(ID);
}

void TEnginePort::GetFriendDetails(const std::string& ID) {
    Router().GetFriendDetails(ID);
}

void TEnginePort::GetIgnoreList() {
    Router().GetIgnoreList();
}

void TEnginePort::SetStatus(int16_t Status) {
    Router().SetStatus(Status);
}
