/*
 * Registers the cryptography library's streamable classes first, then every streamable class the
 * messaging layer defines, so that a streamer can rebuild each of them by class. Each
 * RegisterClasses call groups the classes of one unit.
 */
#include "messaging/MessagingClasses.h"

#include "crypto/CryptoClasses.h"
#include "messaging/Friends.h"
#include "messaging/Letter.h"
#include "messaging/RichMessage.h"
#include "messaging/UDPConnection.h"
#include "messaging/UDPMessage.h"
#include "messaging/User.h"

void RegisterMessagingClasses() {
    RegisterCryptoClasses();
    RegisterClasses<TUDPMessage, TWaitingMsgHolder>();
    RegisterClasses<TUser>();
    RegisterClasses<TFriend, TFriendState, TFriendDetails, TFriendSearch, TForumsSearch>();
    RegisterClasses<TRichMessage>();
    RegisterClasses<TAttachment, TDispatch, TLetter, TRequest, TDispatchIdx, TDispatchStore, TMOTD>();
}
