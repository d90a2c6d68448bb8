#pragma once
// Enters every class the client reads from files or the network into the class
// registry: the classes of the layers below, then the message store.
void RegisterClientClasses();
