#pragma once
// Registers the streamable classes of the foundation library with the class
// registry. Called once at start-up, before any object is read; calling it again
// changes nothing.
void RegisterFoundationClasses();
