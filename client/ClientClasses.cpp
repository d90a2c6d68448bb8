#include "client/ClientClasses.h"

#include "client/MessageMgr.h"
#include "crypto/Keys.h"
#include "foundation/FoundationClasses.h"
#include "messaging/Letter.h"

void RegisterClientClasses() {
    RegisterFoundationClasses();
    RegisterCryptoClasses();
    RegisterMessagingRecordClasses();
    RegisterClasses<TMessageMgr>();
}
