#include "foundation/FoundationClasses.h"

#include "foundation/objBase.h"
#include "foundation/objList.h"
#include "foundation/objStack.h"
#include "foundation/objStream.h"
#include "foundation/objWrap.h"

void RegisterFoundationClasses() {
    // The root class, so that a container whose item class is TObject reads back.
    RegisterClass(TObject::StaticClass());
    RegisterClass(TContainer::StaticClass());
    RegisterClass(TWrapInteger::StaticClass());
    RegisterClass(TWrapInt64::StaticClass());
    RegisterClass(TWrapVariant::StaticClass());
    RegisterClass(TWrapString::StaticClass());
    RegisterClass(TWrapGUID::StaticClass());
    RegisterClass(TWrapClass::StaticClass());
    RegisterClass(TLinkedList::StaticClass());
    RegisterClass(TStack::StaticClass());
    RegisterClass(TQueue::StaticClass());
}
