// The holders let go of what they hold exactly once, and of nothing they were not given.
#include "platform/glib_handles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zel::platform::adopt;
using zel::platform::into;
using zel::platform::Owned;
using zel::platform::OwnedObjectList;
using zel::platform::OwnedStrv;
using zel::platform::retain;

void count_up(gpointer counter) { ++*static_cast<int*>(counter); }

// A new floating string value whose finalization adds one to `freed`.
GVariant* counted_variant(int& freed) {
  // The variant uses these bytes in place, so they must outlive it, hence static. sizeof counts 5
  // bytes, because a serialised string includes its terminating zero.
  static const char kText[] = "text";
  return g_variant_new_from_data(G_VARIANT_TYPE_STRING, kText, sizeof kText, TRUE, count_up, &freed);
}

// A new object whose finalization adds one to `freed`.
GObject* counted_object(int& freed) {
  auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  // A weak reference reports the object's end without keeping it alive. The lambda only adapts the
  // two-argument callback to count_up.
  g_object_weak_ref(
      object, [](gpointer counter, GObject*) { count_up(counter); }, &freed);
  return object;
}

TEST(GlibHandles, AdoptedVariantIsOwnedWhetherItCameFloatingOrNot) {
  // A floating value must be sunk and a full reference taken over as it is. An extra reference in
  // either case would leave `freed` at 0 after the block.
  for (bool floating : {true, false}) {
    SCOPED_TRACE(floating ? "floating" : "full reference");
    int freed = 0;
    {
      GVariant* made = counted_variant(freed);
      if (!floating) g_variant_ref_sink(made);
      Owned<GVariant> value = adopt(made);
      EXPECT_FALSE(g_variant_is_floating(value.get()));
      // A call that sinks what it is given must not take the holder's reference.
      Owned<GVariant> boxed = adopt(g_variant_new("(v)", value.get()));
      // Boxing added a reference of its own, and this drops just that one. Had the value still
      // been floating, the box would have taken it over and freed it here.
      boxed.reset();
      EXPECT_EQ(freed, 0);
      EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), "text");
    }
    EXPECT_EQ(freed, 1);
  }
  EXPECT_FALSE(adopt(static_cast<GVariant*>(nullptr)));
}

TEST(GlibHandles, RetainedHandleOutlivesItsFirstOwner) {
  int variant_freed = 0, object_freed = 0, bytes_freed = 0;
  Owned<GVariant> variant = adopt(counted_variant(variant_freed));
  Owned<GObject> object = adopt(counted_object(object_freed));
  Owned<GBytes> bytes = adopt(g_bytes_new_with_free_func("b", 1, count_up, &bytes_freed));
  {
    // Each retain adds a second reference, so resetting the first holders below frees nothing
    // until this block ends.
    Owned<GVariant> variant_again = retain(variant.get());
    Owned<GObject> object_again = retain(object.get());
    Owned<GBytes> bytes_again = retain(bytes.get());
    variant.reset();
    object.reset();
    bytes.reset();
    // A sum is enough: the counters only go up, so zero means none of the three was freed.
    EXPECT_EQ(variant_freed + object_freed + bytes_freed, 0);
  }
  EXPECT_EQ(variant_freed, 1);
  EXPECT_EQ(object_freed, 1);
  EXPECT_EQ(bytes_freed, 1);
  EXPECT_FALSE(retain(static_cast<GObject*>(nullptr)));
}

TEST(GlibHandles, IntoLetsGoOfTheOldHandleAndHoldsWhatTheCallLeaves) {
  int old_freed = 0, new_freed = 0;
  Owned<GVariant> held = adopt(counted_variant(old_freed));
  // Stands in for a C function with an out parameter. It checks that the old value is already gone
  // and the slot is null before anything is written, otherwise the old handle would leak.
  const auto hands_over = [&](GVariant** slot) {
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(old_freed, 1);
    *slot = counted_variant(new_freed);
    return true;
  };
  ASSERT_TRUE(hands_over(into(held)));
  ASSERT_TRUE(held);
  // The callee left a floating variant; the holder must have turned it into a full reference.
  EXPECT_FALSE(g_variant_is_floating(held.get()));
  EXPECT_EQ(new_freed, 0);

  // A call that fails and leaves nothing leaves the holder empty.
  const auto leaves_nothing = [](GVariant**) { return false; };
  // The old value is released even though the call fails, so `new_freed` becomes 1.
  EXPECT_FALSE(leaves_nothing(into(held)));
  EXPECT_FALSE(held);
  EXPECT_EQ(new_freed, 1);

  OwnedStrv argv;
  gint argc = 0;
  // The quotes join b and c, giving two arguments.
  ASSERT_TRUE(g_shell_parse_argv("a 'b c'", &argc, into(argv), nullptr));
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(std::vector<std::string>(argv.get(), argv.get() + argc), (std::vector<std::string>{"a", "b c"}));
}

TEST(GlibHandles, ListsLetGoOfTheirItemsOnlyWhenTheyOwnThem) {
  int freed = 0;
  {
    Owned<GObject> a = adopt(counted_object(freed));
    Owned<GObject> b = adopt(counted_object(freed));
    { Owned<GList> links = adopt(g_list_append(g_list_append(nullptr, a.get()), b.get())); }
    EXPECT_EQ(freed, 0);
    // Freeing the links neither took nor dropped a reference on the items.
    EXPECT_EQ(G_OBJECT(a.get())->ref_count, 1u);
  }
  EXPECT_EQ(freed, 2);

  {
    // Each new object's only reference goes to the list, which must drop it together with the
    // links: 2 freed before, 4 after.
    OwnedObjectList items(
        g_list_append(g_list_append(nullptr, counted_object(freed)), counted_object(freed)));
    EXPECT_EQ(freed, 2);
  }
  EXPECT_EQ(freed, 4);
}

}  // namespace
