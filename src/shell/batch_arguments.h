#pragma once
// The arguments a batch of messages for the page is delivered with (see Shell::flush_outbox).

#include <glib.h>

#include <memory>
#include <string>

namespace caldrow {

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantRef = std::unique_ptr<GVariant, VariantUnref>;

// {"m": batch} without a copy of its text: the variant owns the text until its last reference
// goes. The answer holds that reference (it is not floating), to drop once the call is made: the
// engine reads a call's arguments during the call and never sinks a floating variant, so one
// handed to it floating kept every batch the page was ever sent (some 80 MB in the back end
// after ten terminals printed 6 MB each).
VariantRef batch_arguments(std::string messages);

}  // namespace caldrow
