#include "platform/KeyringKeySource.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#ifdef TORVIK_HAVE_LIBSECRET
#include <dlfcn.h>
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

// The keyring library (and GLib under it) is loaded on the first call that needs it, so that a
// program that never protects or reveals a password never maps it. The handle stays open for
// the life of the process: GLib cannot be unloaded.
constexpr const char* kLibraryName = "libsecret-1.so.0";

struct SecretLibrary {
    bool Loaded = false;
    decltype(&secret_password_lookup) PasswordLookup = nullptr;
    decltype(&secret_password_lookup_finish) PasswordLookupFinish = nullptr;
    decltype(&secret_password_store) PasswordStore = nullptr;
    decltype(&secret_password_store_finish) PasswordStoreFinish = nullptr;
    decltype(&secret_password_free) PasswordFree = nullptr;
    decltype(&g_main_context_new) MainContextNew = nullptr;
    decltype(&g_main_context_push_thread_default) MainContextPushThreadDefault = nullptr;
    decltype(&g_main_context_pop_thread_default) MainContextPopThreadDefault = nullptr;
    decltype(&g_main_context_iteration) MainContextIteration = nullptr;
    decltype(&g_main_context_unref) MainContextUnref = nullptr;
    decltype(&g_cancellable_new) CancellableNew = nullptr;
    decltype(&g_cancellable_cancel) CancellableCancel = nullptr;
    decltype(&g_timeout_source_new) TimeoutSourceNew = nullptr;
    decltype(&g_source_set_callback) SourceSetCallback = nullptr;
    decltype(&g_source_attach) SourceAttach = nullptr;
    decltype(&g_source_destroy) SourceDestroy = nullptr;
    decltype(&g_source_unref) SourceUnref = nullptr;
    decltype(&g_get_monotonic_time) GetMonotonicTime = nullptr;
    decltype(&g_object_ref) ObjectRef = nullptr;
    decltype(&g_object_unref) ObjectUnref = nullptr;
    decltype(&g_error_free) ErrorFree = nullptr;
};

template <typename Function> bool Resolve(void* handle, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    return out != nullptr;
}

SecretLibrary LoadSecretLibrary() {
    SecretLibrary lib;
    void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return lib;
    // dlsym on the handle also finds GLib's functions, which the library itself needs.
    lib.Loaded =
        Resolve(handle, "secret_password_lookup", lib.PasswordLookup) &&
        Resolve(handle, "secret_password_lookup_finish", lib.PasswordLookupFinish) &&
        Resolve(handle, "secret_password_store", lib.PasswordStore) &&
        Resolve(handle, "secret_password_store_finish", lib.PasswordStoreFinish) &&
        Resolve(handle, "secret_password_free", lib.PasswordFree) &&
        Resolve(handle, "g_main_context_new", lib.MainContextNew) &&
        Resolve(handle, "g_main_context_push_thread_default", lib.MainContextPushThreadDefault) &&
        Resolve(handle, "g_main_context_pop_thread_default", lib.MainContextPopThreadDefault) &&
        Resolve(handle, "g_main_context_iteration", lib.MainContextIteration) &&
        Resolve(handle, "g_main_context_unref", lib.MainContextUnref) &&
        Resolve(handle, "g_cancellable_new", lib.CancellableNew) &&
        Resolve(handle, "g_cancellable_cancel", lib.CancellableCancel) &&
        Resolve(handle, "g_timeout_source_new", lib.TimeoutSourceNew) &&
        Resolve(handle, "g_source_set_callback", lib.SourceSetCallback) &&
        Resolve(handle, "g_source_attach", lib.SourceAttach) &&
        Resolve(handle, "g_source_destroy", lib.SourceDestroy) &&
        Resolve(handle, "g_source_unref", lib.SourceUnref) &&
        Resolve(handle, "g_get_monotonic_time", lib.GetMonotonicTime) &&
        Resolve(handle, "g_object_ref", lib.ObjectRef) &&
        Resolve(handle, "g_object_unref", lib.ObjectUnref) &&
        Resolve(handle, "g_error_free", lib.ErrorFree);
    return lib;
}

// Loaded once, on first use, by whichever thread comes first.
const SecretLibrary& Secret() {
    static const SecretLibrary library = LoadSecretLibrary();
    return library;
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
    call->Result = static_cast<GAsyncResult*>(Secret().ObjectRef(result));
    call->Done = true;
}

gboolean KeepWaking(gpointer /*data*/) {
    return G_SOURCE_CONTINUE;
}

// Runs start(cancellable, callback data) on a private main context of this thread and waits
// until the call completes or the time-out (plus a grace period after cancelling) has passed.
// Returns the call's result, or nullptr when it did not finish in time.
template <typename Start> GAsyncResult* RunBounded(int timeoutMs, Start start) {
    const SecretLibrary& lib = Secret();
    GMainContext* context = lib.MainContextNew();
    lib.MainContextPushThreadDefault(context);
    GCancellable* cancellable = lib.CancellableNew();
    auto* call = new PendingCall;
    start(cancellable, call);

    // Wakes the loop regularly so the clock is looked at even when nothing else happens.
    GSource* tick = lib.TimeoutSourceNew(20);
    lib.SourceSetCallback(tick, KeepWaking, nullptr, nullptr);
    lib.SourceAttach(tick, context);

    const gint64 deadline = lib.GetMonotonicTime() + static_cast<gint64>(timeoutMs) * 1000;
    bool cancelled = false;
    while (!call->Done) {
        const gint64 now = lib.GetMonotonicTime();
        if (!cancelled && now >= deadline) {
            lib.CancellableCancel(cancellable);
            cancelled = true;
        }
        if (now >= deadline + kCancelGraceUs)
            break;
        lib.MainContextIteration(context, TRUE);
    }
    lib.SourceDestroy(tick);
    lib.SourceUnref(tick);
    lib.MainContextPopThreadDefault(context);

    if (!call->Done) {
        // The call still refers to the record and the context; both stay alive.
        lib.ObjectUnref(cancellable);
        return nullptr;
    }
    GAsyncResult* result = call->Result;
    delete call;
    lib.ObjectUnref(cancellable);
    lib.MainContextUnref(context);
    return result;
}

KeyLookup LookUpKey(int timeoutMs) {
    KeyLookup lookup;
    const SecretLibrary& lib = Secret();
    GAsyncResult* result =
        RunBounded(timeoutMs, [&lib](GCancellable* cancellable, PendingCall* call) {
            lib.PasswordLookup(KeySchema(), cancellable, OnCallDone, call, kAttribute, kPurpose,
                               nullptr);
        });
    if (result == nullptr)
        return lookup;
    GError* error = nullptr;
    gchar* text = lib.PasswordLookupFinish(result, &error);
    lib.ObjectUnref(result);
    if (error != nullptr) {
        lib.ErrorFree(error);
        return lookup;
    }
    if (text == nullptr) {
        lookup.Status = KeyLookupStatus::Missing;
        return lookup;
    }
    std::optional<std::string> key = KeyFromText(text);
    lib.PasswordFree(text); // clears the memory before freeing it
    if (!key) {
        lookup.Status = KeyLookupStatus::Damaged;
        return lookup;
    }
    lookup.Status = KeyLookupStatus::Found;
    lookup.Key = std::move(*key);
    return lookup;
}

bool StoreKey(int timeoutMs, const std::string& key) {
    const SecretLibrary& lib = Secret();
    std::string text = KeyToText(key);
    GAsyncResult* result =
        RunBounded(timeoutMs, [&lib, &text](GCancellable* cancellable, PendingCall* call) {
            lib.PasswordStore(KeySchema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(),
                              cancellable, OnCallDone, call, kAttribute, kPurpose, nullptr);
        });
    for (char& c : text)
        c = 0;
    if (result == nullptr)
        return false;
    GError* error = nullptr;
    const gboolean stored = lib.PasswordStoreFinish(result, &error);
    lib.ObjectUnref(result);
    if (error != nullptr)
        lib.ErrorFree(error);
    return stored != FALSE;
}

#endif // TORVIK_HAVE_LIBSECRET

} // namespace

KeyringKeySource::KeyringKeySource(int timeoutMs) : timeoutMs_(timeoutMs) {}

bool KeyringKeySource::CanAnswer() {
#ifdef TORVIK_HAVE_LIBSECRET
    // The bus first: without one the library is never loaded.
    return SessionBusAnnounced() && Secret().Loaded;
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
