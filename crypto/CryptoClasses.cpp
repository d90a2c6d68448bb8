/*
 * Registers the foundation's classes first, then the three key classes.
 */
#include "crypto/CryptoClasses.h"

#include "crypto/Keys.h"
#include "foundation/FoundationClasses.h"

void RegisterCryptoClasses() {
    RegisterFoundationClasses();
    RegisterClasses<TPrivateKeyPart, TKeyPart, TKey>();
}
