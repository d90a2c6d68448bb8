#pragma once
// The end of the program once it has begun (Logoff, the end of the desktop
// session, a signal, a refused login): nobody is left to answer a question,
// and nothing is begun that the end would cut short. Interface thread only.
#include <stop_token>

// Begins the end: the prompts and dialogs open are rejected, and from now
// on a question answers Cancel without being shown.
void BeginProgramEnd();
bool ProgramEnding();
// Asked to stop once the end begins: work off this thread whose result the
// end would throw away (packing a letter that will stay unsent) gives up on
// it rather than keeping the end waiting. Taken here, looked at anywhere.
std::stop_token ProgramEndStop();
// Rejects the prompts and dialogs open, innermost first, down to a progress
// window (its work is asked to stop where it can be, and its owner closes it
// once the work is done) or a window that will not close.
void CloseModalWindows();
// For tests: the program goes on as if no end had begun.
void ResetProgramEnd();
