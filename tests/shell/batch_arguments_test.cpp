#include <gtest/gtest.h>

#include <string>

#include "shell/batch_arguments.h"

namespace caldrow {
namespace {

// What the page's receiver reads as `m`.
std::string delivered_text(GVariant* arguments) {
    GVariant* m = g_variant_lookup_value(arguments, "m", G_VARIANT_TYPE_STRING);
    if (!m) return "<no m>";
    std::string text = g_variant_get_string(m, nullptr);
    g_variant_unref(m);
    return text;
}

TEST(BatchArguments, CarryTheBatchAsItsOneStringAndAreOwnedByTheCaller) {
    const std::string batches[] = {
        R"([["pty-data",{"id":"a","data":"aGk="}]])",
        "[[7,1,\"caf\xc3\xa9\"]]",
        std::string(200'000, 'x'),  // as long as a flood's batches
    };
    for (const std::string& batch : batches) {
        const VariantRef arguments = batch_arguments(batch);
        ASSERT_TRUE(arguments);
        EXPECT_TRUE(g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE_VARDICT));
        EXPECT_EQ(delivered_text(arguments.get()), batch);
        // A floating reference handed to the engine is never released.
        EXPECT_FALSE(g_variant_is_floating(arguments.get()));
    }
}

}  // namespace
}  // namespace caldrow
