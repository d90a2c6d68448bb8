#include "foundation/FoundationClasses.h"

#include "foundation/objStream.h"

void RegisterFoundationClasses() {
    // The root class, so that a container whose item class is TObject reads back.
    RegisterClasses<TObject>();
}
