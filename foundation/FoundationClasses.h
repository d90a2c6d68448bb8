#pragma once
// The registration entry of the foundation library: enters its streamable classes
// into the class registry. Every library has one entry, which first calls the one
// of the library below it; the program and the tests call the entry of the top
// library they use, once, before any object is read. Calling it again changes
// nothing.
void RegisterFoundationClasses();
