/*
 * Registers the messaging library's classes first, then the message store's.
 */
#include "client/ClientClasses.h"

#include "client/MessageMgr.h"
#include "messaging/MessagingClasses.h"

void RegisterClientClasses() {
    RegisterMessagingClasses();
    RegisterClasses<TMessageMgr>();
}
