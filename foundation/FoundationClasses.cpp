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
    // The root class first, so that a container whose item class is TObject reads back.
    RegisterClasses<TObject, TContainer, TWrapInteger, TWrapInt64, TWrapVariant, TWrapString, TWrapGUID,
                    TWrapClass, TLinkedList, TArray, THashTable, TDictionary, TDictionaryNode, TStringMap,
                    TIntMap, TIntMapNode, TTree, TBag, TSet, TWordSet, TWordList, TStack, TQueue>();
}
