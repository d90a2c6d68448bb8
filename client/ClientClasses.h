#pragma once
// The registration entry of the client library, and so the one call the program
// and the tests make: the messaging library's classes (and through it those of
// every library below), then the message store. Idempotent.
void RegisterClientClasses();
