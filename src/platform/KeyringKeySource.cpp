#include "platform/KeyringKeySource.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#ifdef TORVIK_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace torvik {
namespace {

#ifdef TORVIK_HAVE_LIBSECRET

bool SessionBusAnnounced() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    const std::string bus = std::string(runtime) + "/bus";
    struct stat st {};
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

constexpr const char* kAttribute = "purpose";
constexpr const char* kPurpose = "settings";
constexpr const char* kLabel = "Torvik settings key";
// After the time-out the call is cancelled; this much longer is allowed for it to wind down.
constexpr gint64 kCancelGraceUs = 1000 * 1000;

const SecretSchema* KeySchema() {
    static const SecretSchema schema = {
        "org.torvik.Key",
        SECRET_SCHEMA_NONE,
        {{kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

// One asynchronous keyring call. When the caller gives up before the call ends, the record is
// abandoned (left to leak) rather than freed under a callback that may still come.
struct PendingCall {
    bool Done = false;
    GAsyncResult* Result = nullptr; // a reference owned by the caller once Done
};

void OnCallDone(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    call->Result = G_ASYNC_RESULT(g_object_ref(result));
    call->Done = true;
}

gboolean KeepWaking(gpointer /*data*/) {
    return G_SOURCE_CONTINUE;
}

// Runs start(cancellable, callback data) on a private main context of this thread and waits
// until the call completes or the time-out (plus a grace period after cancelling) has passed.
// Returns the call's result, or nullptr when it did not finish in time.
template <typename Start> GAsyncResult* RunBounded(int timeoutMs, Start start) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* call = new PendingCall;
    start(cancellable, call);

    // Wakes the loop regularly so the clock is looked at even when nothing else happens.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, KeepWaking, nullptr, nullptr);
    g_source_attach(tick, context);

    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    bool cancelled = false;
    while (!call->Done) {
        const gint64 now = g_get_monotonic_time();
        if (!cancelled && now >= deadline) {
            g_cancellable_cancel(cancellable);
            cancelled = true;
        }
        if (now >= deadline + kCancelGraceUs)
            break;
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    g_main_context_pop_thread_default(context);

    if (!call->Done) {
        // The call still refers to the record and the context; both stay alive.
        g_object_unref(cancellable);
        return nullptr;
    }
    GAsyncResult* result = call->Result;
    delete call;
    g_object_unref(cancellable);
    g_main_context_unref(context);
    return result;
}

KeyLookup LookUpKey(int timeoutMs) {
    KeyLookup lookup;
    GAsyncResult* result = RunBounded(timeoutMs, [](GCancellable* cancellable, PendingCall* call) {
        secret_password_lookup(KeySchema(), cancellable, OnCallDone, call, kAttribute, kPurpose,
                               nullptr);
    });
    if (result == nullptr)
        return lookup;
    GError* error = nullptr;
    gchar* text = secret_password_lookup_finish(result, &error);
    g_object_unref(result);
    if (error != nullptr) {
        g_error_free(error);
        return lookup;
    }
    if (text == nullptr) {
        lookup.Status = KeyLookupStatus::Missing;
        return lookup;
    }
    std::optional<std::string> key = KeyFromText(text);
    secret_password_free(text); // clears the memory before freeing it
    if (!key) {
        lookup.Status = KeyLookupStatus::Damaged;
        return lookup;
    }
    lookup.Status = KeyLookupStatus::Found;
    lookup.Key = std::move(*key);
    return lookup;
}

bool StoreKey(int timeoutMs, const std::string& key) {
    std::string text = KeyToText(key);
    GAsyncResult* result =
        RunBounded(timeoutMs, [&text](GCancellable* cancellable, PendingCall* call) {
            secret_password_store(KeySchema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(),
                                  cancellable, OnCallDone, call, kAttribute, kPurpose, nullptr);
        });
    for (char& c : text)
        c = 0;
    if (result == nullptr)
        return false;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &error);
    g_object_unref(result);
    if (error != nullptr)
        g_error_free(error);
    return stored != FALSE;
}

#endif // TORVIK_HAVE_LIBSECRET

} // namespace

KeyringKeySource::KeyringKeySource(int timeoutMs) : timeoutMs_(timeoutMs) {}

bool KeyringKeySource::CanAnswer() {
#ifdef TORVIK_HAVE_LIBSECRET
    return SessionBusAnnounced();
#else
    return false;
#endif
}

std::string KeyringKeySource::Describe() const {
    return "desktop keyring";
}

KeyLookup KeyringKeySource::Load() {
#ifdef TORVIK_HAVE_LIBSECRET
    if (CanAnswer())
        return LookUpKey(timeoutMs_);
#endif
    return KeyLookup{};
}

std::optional<std::string> KeyringKeySource::Keep(const std::string& key) {
#ifdef TORVIK_HAVE_LIBSECRET
    if (key.size() != kSecretKeyBytes || !CanAnswer())
        return std::nullopt;
    KeyLookup existing = LookUpKey(timeoutMs_);
    if (existing.Status == KeyLookupStatus::Found)
        return std::move(existing.Key);
    if (existing.Status == KeyLookupStatus::Unavailable || !StoreKey(timeoutMs_, key))
        return std::nullopt;
    // Read back what the keyring holds now: another process may have stored its key meanwhile.
    KeyLookup stored = LookUpKey(timeoutMs_);
    if (stored.Status != KeyLookupStatus::Found)
        return std::nullopt;
    return std::move(stored.Key);
#else
    (void)key;
    return std::nullopt;
#endif
}

} // namespace torvik
