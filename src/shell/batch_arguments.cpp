/*
 * Packs a batch's text into a GVariant dictionary, with GLib freeing the string through a
 * callback.
 */
#include "shell/batch_arguments.h"

#include <utility>

namespace caldrow {

VariantRef batch_arguments(std::string messages) {
    auto* text = new std::string(std::move(messages));
    // The size counts the terminating NUL, which a serialized GVariant string must end with.
    GVariant* m = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, FALSE,
                                          [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The builder takes over the floating m.
    g_variant_builder_add(&args, "{sv}", "m", m);
    return VariantRef(g_variant_ref_sink(g_variant_builder_end(&args)));
}

}  // namespace caldrow
