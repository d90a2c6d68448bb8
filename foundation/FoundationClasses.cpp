#include "foundation/FoundationClasses.h"

#include "foundation/objArray.h"
#include "foundation/objBase.h"
#include "foundation/objHash.h"
#include "foundation/objList.h"
#include "foundation/objMaps.h"
#include "foundation/objSet.h"
#include "foundation/objStack.h"
#include "foundation/objStream.h"
#include "foundation/objTree.h"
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
    RegisterClass(TArray::StaticClass());
    RegisterClass(THashTable::StaticClass());
    RegisterClass(TDictionary::StaticClass());
    RegisterClass(TDictionaryNode::StaticClass());
    RegisterClass(TStringMap::StaticClass());
    RegisterClass(TIntMap::StaticClass());
    RegisterClass(TIntMapNode::StaticClass());
    RegisterClass(TTree::StaticClass());
    RegisterClass(TBag::StaticClass());
    RegisterClass(TSet::StaticClass());
    RegisterClass(TWordSet::StaticClass());
    RegisterClass(TWordList::StaticClass());
    RegisterClass(TStack::StaticClass());
    RegisterClass(TQueue::StaticClass());
}
