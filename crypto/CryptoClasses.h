#pragma once
// The registration entry of the cryptography library: the foundation's classes,
// then the key classes (TPrivateKeyPart, TKeyPart, TKey). Idempotent.
void RegisterCryptoClasses();
