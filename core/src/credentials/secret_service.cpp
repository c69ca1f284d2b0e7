/*
 * Speaks the org.freedesktop.Secret D-Bus API over one private session-bus connection.
 * Session::open connects and tries the encrypted transport, falling back to plain only when the
 * service answers NotSupported. It then keeps the bus, the session object path and the optional
 * cipher together for the session's lifetime. Each later operation sends one blocking method call,
 * checks the reply's exact signature and only then walks its arguments. The helpers in the
 * anonymous namespace build and read message arguments, and an append failure becomes
 * std::bad_alloc.
 */
#include "credentials/secret_service.hpp"

#include <fmt/format.h>

#include <openssl/crypto.h>

#include <new>
#include <span>

#include "credentials/store_errors.hpp"

namespace corvax::secret_service {
namespace {

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
// The service uses the object path "/" both for "no prompt needed" and for "no such object";
// unlock, default_collection and create_item compare against it.
constexpr const char* kNoPrompt = "/";
// Sent as the content type of every stored secret, which matches the UTF-8 check get_entry and
// set_secret make before storing.
constexpr const char* kContentType = "text/plain; charset=utf8";

// libdbus reports only allocation failures from its append calls.
void need(dbus_bool_t ok) {
    if (!ok) throw std::bad_alloc();
}

// libdbus takes the address of the char pointer, not the characters, for string-like basic types.
void append_string(DBusMessageIter& it, const char* text) {
    need(dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text));
}

void append_path(DBusMessageIter& it, const char* path) {
    need(dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &path));
}

// The bytes go in as one fixed array, the ay type that the service uses for public values, IVs and
// secret values.
void append_bytes(DBusMessageIter& it, std::span<const std::uint8_t> bytes) {
    DBusMessageIter array;
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array));
    const std::uint8_t* data = bytes.data();
    need(dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size())));
    need(dbus_message_iter_close_container(&it, &array));
}

// Builds an a{ss} dictionary with one entry per attribute, in the iteration order of Attributes.
void append_attributes(DBusMessageIter& it, const Attributes& attributes) {
    DBusMessageIter dict;
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{ss}", &dict));
    for (const auto& [name, value] : attributes) {
        DBusMessageIter entry;
        need(dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry));
        append_string(entry, name.c_str());
        append_string(entry, value.c_str());
        need(dbus_message_iter_close_container(&dict, &entry));
    }
    need(dbus_message_iter_close_container(&it, &dict));
}

void append_path_array(DBusMessageIter& it, const std::string& path) {
    DBusMessageIter array;
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, &array));
    append_path(array, path.c_str());
    need(dbus_message_iter_close_container(&it, &array));
}

// The loop stops at the first element that is not an object path, which for an empty array is
// immediately. Callers check the reply signature first, so the array does hold paths.
std::vector<std::string> read_path_array(DBusMessageIter& it) {
    std::vector<std::string> out;
    DBusMessageIter array;
    dbus_message_iter_recurse(&it, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_OBJECT_PATH) {
        const char* path = nullptr;
        dbus_message_iter_get_basic(&array, &path);
        out.emplace_back(path);
        dbus_message_iter_next(&array);
    }
    return out;
}

// The span points into the reply message's buffer and is valid only while that message lives. An
// empty array, or one that is not of bytes, gives a null pointer with length 0.
std::span<const std::uint8_t> read_bytes(DBusMessageIter& it) {
    DBusMessageIter array;
    dbus_message_iter_recurse(&it, &array);
    const std::uint8_t* data = nullptr;
    int n = 0;
    if (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_BYTE)
        dbus_message_iter_get_fixed_array(&array, &data, &n);
    return {data, static_cast<std::size_t>(n)};
}

// Precondition: the iterator is on an object path or string. Its text is copied out, so the result
// outlives the message.
std::string read_path(DBusMessageIter& it) {
    const char* path = nullptr;
    dbus_message_iter_get_basic(&it, &path);
    return path;
}

// OpenSession with the encrypted algorithm: the service answers with its public value.
std::expected<MessagePtr, DbusFailure> open_dh_session(const SessionBus& bus, const DhAesCipher& cipher) {
    // Arguments are the algorithm name and a variant holding our 128-byte public value as ay.
    MessagePtr call = new_secrets_call(kServicePath, kServiceInterface, "OpenSession");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    append_string(it, algorithm_name(Transport::DhAes).data());
    DBusMessageIter variant;
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "ay", &variant));
    append_bytes(variant, cipher.public_key());
    need(dbus_message_iter_close_container(&it, &variant));
    return bus.call(*call);
}

std::expected<MessagePtr, DbusFailure> open_plain_session(const SessionBus& bus) {
    MessagePtr call = new_secrets_call(kServicePath, kServiceInterface, "OpenSession");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    append_string(it, algorithm_name(Transport::Plain).data());
    DBusMessageIter variant;
    // The plain algorithm takes an empty string as its input variant.
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &variant));
    append_string(variant, "");
    need(dbus_message_iter_close_container(&it, &variant));
    return bus.call(*call);
}

}  // namespace

std::string_view algorithm_name(Transport transport) {
    return transport == Transport::DhAes ? "dh-ietf1024-sha256-aes128-cbc-pkcs7" : "plain";
}

// Failures are mapped to store errors: no bus becomes no_session_bus, a failed OpenSession becomes
// call_failed, and a reply of the wrong shape becomes bad_reply.
StoreResult<Session> Session::open() {
    auto bus = SessionBus::connect();
    if (!bus) return std::unexpected(no_session_bus(bus.error()));

    std::optional<DhAesCipher> cipher = DhAesCipher::create();
    if (!cipher)
        return std::unexpected(other("cannot create a Diffie-Hellman key for the Secret Service session"));
    auto reply = open_dh_session(*bus, *cipher);
    // Any other error from the encrypted attempt is returned as it is, with no second call.
    if (!reply && reply.error().name == "org.freedesktop.DBus.Error.NotSupported") {
        // Only a service that refuses the algorithm gets the secret in the clear.
        cipher.reset();
        reply = open_plain_session(*bus);
    }
    if (!reply) return std::unexpected(call_failed("OpenSession", reply.error()));
    // The expected reply is a variant carrying the service's output, then the session object path.
    if (!dbus_message_has_signature(reply->get(), "vo"))
        return std::unexpected(bad_reply("OpenSession", **reply));

    DBusMessageIter it;
    dbus_message_iter_init(reply->get(), &it);
    DBusMessageIter output;
    dbus_message_iter_recurse(&it, &output);
    // Only an encrypted session needs the output variant, which must hold the service's public
    // value as bytes; a plain session's output is not read.
    if (cipher) {
        if (dbus_message_iter_get_arg_type(&output) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&output) != DBUS_TYPE_BYTE) {
            return std::unexpected(bad_reply("OpenSession", **reply));
        }
        // derive rejects an empty, oversized or out-of-range value, so a malformed key reaches the
        // user as an error, not as a broken session.
        if (!cipher->derive(read_bytes(output))) {
            return std::unexpected(other("the Secret Service sent an invalid Diffie-Hellman public key"));
        }
    }
    // The second argument is the session path, sent with each secret so the service applies this
    // session's transport.
    dbus_message_iter_next(&it);
    std::string path = read_path(it);
    return Session(std::move(*bus), std::move(path), std::move(cipher));
}

// path_ is emptied in the source, so only the new owner sends Close. Resetting the source's
// optional destroys the cipher left behind by the move.
Session::Session(Session&& other) noexcept
    : bus_(std::move(other.bus_)), path_(std::exchange(other.path_, {})), cipher_(std::move(other.cipher_)) {
    other.cipher_.reset();
}

Session::~Session() {
    // An empty path marks a moved-from session, which has nothing to close.
    if (path_.empty()) return;
    // Best effort: the service also drops the session when our connection closes.
    try {
        // Allocation failures while building the call are caught so the destructor does not throw.
        // The reply, success or error, is discarded.
        MessagePtr call = new_secrets_call(path_.c_str(), kSessionInterface, "Close");
        (void)bus_.call(*call);
    } catch (const std::bad_alloc&) {
    }
}

// SearchItems answers with two path arrays, unlocked items first, then locked ones.
StoreResult<SearchResult> Session::search(const Attributes& attributes) const {
    MessagePtr call = new_secrets_call(kServicePath, kServiceInterface, "SearchItems");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    append_attributes(it, attributes);
    auto reply = bus_.call(*call);
    if (!reply) return std::unexpected(call_failed("SearchItems", reply.error()));
    if (!dbus_message_has_signature(reply->get(), "aoao"))
        return std::unexpected(bad_reply("SearchItems", **reply));
    SearchResult out;
    dbus_message_iter_init(reply->get(), &it);
    out.unlocked = read_path_array(it);
    dbus_message_iter_next(&it);
    out.locked = read_path_array(it);
    return out;
}

// Unlock takes an array of paths and answers with the paths it unlocked and a prompt path. Only
// the prompt is checked, and "/" means the object is now unlocked.
StoreResult<void> Session::unlock(const std::string& object) const {
    MessagePtr call = new_secrets_call(kServicePath, kServiceInterface, "Unlock");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    append_path_array(it, object);
    auto reply = bus_.call(*call);
    if (!reply) return std::unexpected(call_failed("Unlock", reply.error()));
    if (!dbus_message_has_signature(reply->get(), "aoo"))
        return std::unexpected(bad_reply("Unlock", **reply));
    dbus_message_iter_init(reply->get(), &it);
    dbus_message_iter_next(&it);
    if (read_path(it) != kNoPrompt) {
        // A prompt needs a desktop session to answer it; this program never shows one.
        return std::unexpected(no_access(fmt::format(
            "the Secret Service keeps {} locked: unlocking it needs an interactive prompt", object)));
    }
    return {};
}

// ReadAlias of "default" answers "/" when no collection has that alias, which is reported as
// missing storage access.
StoreResult<std::string> Session::default_collection() const {
    MessagePtr call = new_secrets_call(kServicePath, kServiceInterface, "ReadAlias");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    append_string(it, "default");
    auto reply = bus_.call(*call);
    if (!reply) return std::unexpected(call_failed("ReadAlias", reply.error()));
    if (!dbus_message_has_signature(reply->get(), "o"))
        return std::unexpected(bad_reply("ReadAlias", **reply));
    dbus_message_iter_init(reply->get(), &it);
    std::string path = read_path(it);
    if (path == kNoPrompt) return std::unexpected(no_access("the Secret Service has no default collection"));
    return path;
}

// The reply struct holds the session path, the parameters, the value and the content type. The
// session path sent as the argument tells the service which transport to encrypt with.
StoreResult<Secret> Session::get_secret(const std::string& item) const {
    MessagePtr call = new_secrets_call(item.c_str(), kItemInterface, "GetSecret");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    append_path(it, path_.c_str());
    auto reply = bus_.call(*call);
    if (!reply) return std::unexpected(call_failed("GetSecret", reply.error()));
    if (!dbus_message_has_signature(reply->get(), "(oayays)"))
        return std::unexpected(bad_reply("GetSecret", **reply));

    dbus_message_iter_init(reply->get(), &it);
    DBusMessageIter fields;
    dbus_message_iter_recurse(&it, &fields);
    dbus_message_iter_next(&fields);  // the session path
    std::span<const std::uint8_t> parameters = read_bytes(fields);
    dbus_message_iter_next(&fields);
    std::span<const std::uint8_t> value = read_bytes(fields);
    // In a plain session the value is the secret itself, and the parameters are ignored.
    if (!cipher_) return Secret(std::string(value.begin(), value.end()));
    std::optional<std::string> plain = cipher_->open(parameters, value);
    if (!plain) return std::unexpected(other("the secret from the Secret Service could not be decrypted"));
    Secret secret(std::move(*plain));
    // Wipes whatever the move left in *plain, such as a short string's inline buffer.
    wipe(*plain);
    return secret;
}

// Sends three arguments: a properties dictionary a{sv} with the label and attributes, the secret
// struct (oayays) for this session, and replace = true.
StoreResult<void> Session::create_item(const std::string& collection, const std::string& label,
                                       const Attributes& attributes, std::string_view secret) const {
    MessagePtr call = new_secrets_call(collection.c_str(), kCollectionInterface, "CreateItem");
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);

    DBusMessageIter properties;
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &properties));
    DBusMessageIter entry;
    DBusMessageIter variant;
    need(dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry));
    append_string(entry, "org.freedesktop.Secret.Item.Label");
    need(dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant));
    append_string(variant, label.c_str());
    need(dbus_message_iter_close_container(&entry, &variant));
    need(dbus_message_iter_close_container(&properties, &entry));
    need(dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry));
    append_string(entry, "org.freedesktop.Secret.Item.Attributes");
    need(dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a{ss}", &variant));
    append_attributes(variant, attributes);
    need(dbus_message_iter_close_container(&entry, &variant));
    need(dbus_message_iter_close_container(&properties, &entry));
    need(dbus_message_iter_close_container(&it, &properties));

    SealedSecret sealed;
    // An encrypted session sends the IV and ciphertext, so the plaintext never enters the message.
    if (cipher_) {
        std::optional<SealedSecret> s = cipher_->seal(secret);
        if (!s) return std::unexpected(other("the secret could not be encrypted for the Secret Service"));
        sealed = std::move(*s);
    } else {
        // The plain transport has no IV; libdbus copies the bytes into the message, whose
        // buffers it frees without wiping: the reason the encrypted transport comes first.
        sealed.value.assign(secret.begin(), secret.end());
    }
    DBusMessageIter fields;
    need(dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &fields));
    append_path(fields, path_.c_str());
    append_bytes(fields, sealed.parameters);
    append_bytes(fields, sealed.value);
    append_string(fields, kContentType);
    need(dbus_message_iter_close_container(&it, &fields));
    // The plain copy is wiped once it has been appended into the message.
    if (!cipher_) OPENSSL_cleanse(sealed.value.data(), sealed.value.size());
    // With replace true the service may overwrite an item with the same attributes rather than add
    // another, which read_secret would later reject as a duplicate.
    dbus_bool_t replace = TRUE;
    need(dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &replace));

    auto reply = bus_.call(*call);
    if (!reply) {
        const DbusFailure& f = reply.error();
        // These three error names mean the collection path names nothing. They are reported as no
        // storage access, with the service's message kept, rather than as a generic call failure.
        if (f.name == "org.freedesktop.DBus.Error.UnknownMethod" ||
            f.name == "org.freedesktop.DBus.Error.UnknownObject" ||
            f.name == "org.freedesktop.Secret.Error.NoSuchObject") {
            return std::unexpected(no_access(
                fmt::format("the Secret Service collection {} does not exist ({})", collection, f.message)));
        }
        return std::unexpected(call_failed("CreateItem", f));
    }
    // The expected reply is the new item's path and a prompt path.
    if (!dbus_message_has_signature(reply->get(), "oo"))
        return std::unexpected(bad_reply("CreateItem", **reply));
    dbus_message_iter_init(reply->get(), &it);
    dbus_message_iter_next(&it);
    // Any prompt other than "/" is treated as no access, because this code never runs prompts.
    if (read_path(it) != kNoPrompt) {
        return std::unexpected(no_access(fmt::format(
            "storing in the Secret Service collection {} needs an interactive prompt", collection)));
    }
    return {};
}

}  // namespace corvax::secret_service
