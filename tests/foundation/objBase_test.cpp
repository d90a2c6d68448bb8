// What a container does with the items loading created when its stream says
// it does not own them: each is freed exactly once, by the container or by
// whoever took it out.
#include "foundation/objBase.h"

#include <gtest/gtest.h>

#include <functional>

#include "ContainerTesting.h"
#include "foundation/objArray.h"
#include "foundation/objList.h"
#include "foundation/objTree.h"

using namespace ctest;

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new Registration);

// The counted items 1, 2 and 3, as a stream holds them.
Bytes OneTwoThree() {
    Image items;
    for (int32_t v : {1, 2, 3})
        items.Id("TCounted").I32(v);
    return items;
}
// Containers of them whose streams say they do not own them.
Bytes NonOwnerList() {
    return Image().Id("TLinkedList").Container("TCounted", false).I32(3).Raw(OneTwoThree());
}
Bytes NonOwnerArray() {
    return Image().Id("TArray").Container("TCounted", false).I32(4).I32(3).Raw(OneTwoThree()).Nil();
}
Bytes NonOwnerTree() {
    return Image().Id("TTree").Container("TCounted", false).I32(1).I32(3).Raw(OneTwoThree());
}

int32_t ValueOf(const TObject* item) {
    return item ? static_cast<const TWrapInteger*>(item)->Value : -1;
}

TEST(LoadedItems, TakenOutOfANonOwnerContainerTheyAreTheTakers) {
    const TWrapInteger two(2);
    struct Case {
        const char* name;
        Bytes image;
        // Takes one item out; returns it.
        std::function<TObject*(TContainer&)> take;
        int32_t taken;
    };
    const auto listOf = [](TContainer& c) -> TLinkedList& { return static_cast<TLinkedList&>(c); };
    const auto byIterator = [](int steps) {
        return [steps](TContainer& c) {
            auto it = c.NewIterator();
            for (int i = 0; i < steps; ++i)
                it->Next(1);
            return it->Extract();
        };
    };
    const std::vector<Case> cases = {
        {"list, by item", NonOwnerList(), [&](TContainer& c) { return listOf(c).Extract(&two); }, 2},
        {"list, the first", NonOwnerList(), [&](TContainer& c) { return listOf(c).ExtractFirst(); }, 1},
        {"list, the last", NonOwnerList(), [&](TContainer& c) { return listOf(c).ExtractLast(); }, 3},
        {"list, by its iterator", NonOwnerList(), byIterator(2), 2},
        {"array, by its iterator", NonOwnerArray(), byIterator(3), 3},
        {"tree, by item", NonOwnerTree(), [&](TContainer& c) { return static_cast<TTree&>(c).Extract(&two); },
         2},
        {"tree, by its iterator", NonOwnerTree(), byIterator(1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = TCounted::Alive;
        std::unique_ptr<TObject> taken;
        {
            std::unique_ptr<TContainer> container = Load<TContainer>(c.image);
            ASSERT_TRUE(container);
            ASSERT_FALSE(container->IsOwner());
            ASSERT_EQ(TCounted::Alive, before + 3);
            taken.reset(c.take(*container));
            EXPECT_EQ(ValueOf(taken.get()), c.taken);
            EXPECT_EQ(container->Count(), 2);
        }
        // The container freed the two it kept, and left the taken one alone.
        EXPECT_EQ(TCounted::Alive, before + 1);
        taken.reset();
        EXPECT_EQ(TCounted::Alive, before);
    }
}

TEST(LoadedItems, DeletedFromANonOwnerContainerTheyStayTheContainers) {
    const int before = TCounted::Alive;
    {
        std::unique_ptr<TArray> array = Load<TArray>(NonOwnerArray());
        auto it = array->NewIterator();
        it->Next(1);
        it->Delete();
        EXPECT_EQ(array->Count(), 2);
        std::unique_ptr<TLinkedList> list = Load<TLinkedList>(NonOwnerList());
        const TWrapInteger two(2);
        EXPECT_TRUE(list->Remove(&two));
        EXPECT_EQ(TCounted::Alive, before + 6);
    }
    EXPECT_EQ(TCounted::Alive, before);
}

TEST(LoadedItems, WhoeverReadAContainerMayTakeOwnershipOfWhatItLoaded) {
    const int before = TCounted::Alive;
    {
        std::unique_ptr<TLinkedList> list = Load<TLinkedList>(NonOwnerList());
        const TWrapInteger two(2);
        list->Remove(&two);  // kept alive by the list until it goes
        list->TakeOwnership();
        EXPECT_TRUE(list->IsOwner());
        EXPECT_EQ(TCounted::Alive, before + 3);
        const TWrapInteger three(3);
        EXPECT_TRUE(list->Remove(&three));
        EXPECT_EQ(TCounted::Alive, before + 2);
        std::unique_ptr<TObject> first(list->ExtractFirst());
        EXPECT_EQ(ValueOf(first.get()), 1);
        list->Add(std::make_unique<TCounted>(4));  // an owner list takes items handed to it
        list->TakeOwnership();                     // an owner already: nothing changes
        EXPECT_EQ(list->Count(), 1);
    }
    EXPECT_EQ(TCounted::Alive, before);

    // An item held for someone else is never taken over.
    TCounted borrowed(5);
    {
        std::unique_ptr<TLinkedList> list = Load<TLinkedList>(NonOwnerList());
        list->Add(&borrowed);
        EXPECT_THROW(list->TakeOwnership(), EInvalidCast);
        EXPECT_FALSE(list->IsOwner());
    }
    EXPECT_EQ(ValueOf(&borrowed), 5);  // still alive: ASan would flag a free
    EXPECT_EQ(TCounted::Alive, before + 1);
}

}  // namespace
