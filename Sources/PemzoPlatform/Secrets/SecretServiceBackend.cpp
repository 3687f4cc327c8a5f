/*
 * Reads, stores and deletes secrets through libsecret, with blocking calls. Each of the three
 * operations opens its own connection, does its work and closes it again on return, so nothing but
 * the schema outlives a call. Failures come back as an outcome with a text. A locked item or
 * default keyring gives an error where opening it would need a prompt, and "not found" is said
 * only after a check that the default keyring isn't locked.
 */
#include "PemzoPlatform/Secrets/SecretServiceBackend.h"

// No Qt header may come into this file: glib uses "signals" as a name.
#include <libsecret/secret.h>

#include <cstring>

namespace pemzo::secretservice {

namespace {

constexpr const char* contentType = "application/octet-stream";

const SecretSchema* itemSchema()
{
    // Built once, on first use. The pointer stays valid until the program ends.
    static const SecretSchema schema = [] {
        SecretSchema value;
        // The attribute list ends at the first entry without a name, so the entries not set below
        // must be zero.
        std::memset(&value, 0, sizeof value);
        // With no flags set, searches match this name as well as the attributes. Under another
        // name, items already stored would no longer be found.
        value.name = "app.pemzo.mac.Item";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

// Gives "what: message", or just what when there is no error. It frees the error and sets the
// caller's pointer to null.
std::string takeError(GError*& error, const char* what)
{
    std::string text = what;
    if (error) {
        text += ": ";
        text += error->message;
        g_clear_error(&error);
    }
    return text;
}

Result failure(std::string text)
{
    Result result;
    result.outcome = Outcome::error;
    result.errorText = std::move(text);
    return result;
}

Result outcome(Outcome value)
{
    Result result;
    result.outcome = value;
    return result;
}

// One Secret Service proxy for one call, run on a main context of its own so
// nothing is dispatched into the application's loop. Holding no proxy between
// calls lets GLib drop its session bus connection, so the next call connects
// to whatever bus the environment names then.
class Connection {
public:
    // The context must be in place before the bus and service are opened, since GLib objects take
    // the thread's default context when they are made.
    Connection() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }

    // The references go first, then whatever their release left ready on the context is run, and
    // only then is the context popped and dropped. GLib wants the pop on the thread that did the
    // push, so a Connection must live and die on one thread.
    ~Connection()
    {
        if (m_service)
            g_object_unref(m_service);
        if (m_bus)
            g_object_unref(m_bus);
        // FALSE means it doesn't wait: the loop stops as soon as nothing is ready.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // service() is usable only after this gives true. After a failure the destructor still
    // releases whatever was reached.
    bool open(std::string& errorText)
    {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus) {
            errorText = takeError(error, "cannot connect to the session bus");
            return false;
        }
        // GLib's shared connection would end the whole process when the bus
        // goes away; losing the keyring is an error for the caller, no more.
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);
        // Makes a new proxy instead of the one libsecret shares, and sets up the session through
        // which secrets are passed.
        m_service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!m_service) {
            errorText = takeError(error, "the Secret Service is not available");
            return false;
        }
        return true;
    }

    SecretService* service() const { return m_service; }

private:
    GMainContext* m_context = nullptr;
    GDBusConnection* m_bus = nullptr;
    SecretService* m_service = nullptr;
};

// Owns the table that a search or a store matches on. Both service and account are in it, so an
// item must fit the pair.
class Attributes {
public:
    Attributes(const std::string& service, const std::string& account)
        : m_table(secret_attributes_build(itemSchema(), "service", service.c_str(), "account", account.c_str(), nullptr))
    {
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table() const { return m_table; }

private:
    GHashTable* m_table;
};

// Owns both the list and a reference to each item, so every early return frees them. A null list
// is simply empty.
class ItemList {
public:
    explicit ItemList(GList* items) : m_items(items) {}
    ~ItemList() { g_list_free_full(m_items, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    GList* begin() const { return m_items; }

private:
    GList* m_items;
};

// Every matching item, locked ones included; never unlocks, so never prompts.
bool search(SecretService* service, const Attributes& attributes, GList*& items, std::string& errorText)
{
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL at most one match would come back. Secrets aren't loaded here;
    // lookup() does that for the item it uses.
    items = secret_service_search_sync(service, itemSchema(), attributes.table(), SECRET_SEARCH_ALL, nullptr, &error);
    // The error decides, not the list: a null list without an error means nothing matched.
    if (error) {
        errorText = takeError(error, "cannot search the keyring");
        return false;
    }
    return true;
}

// Absent means that no collection is set as the default; unknown means that asking failed, with
// the reason in errorText.
enum class DefaultCollection { unlocked, locked, absent, unknown };

// A locked collection may hide its items from a search, so "not found" is
// only said when the collection new items go to is open.
DefaultCollection defaultCollection(SecretService* service, std::string& path, std::string& errorText)
{
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        errorText = takeError(error, "cannot read the default keyring");
        return DefaultCollection::unknown;
    }
    if (!collection)
        return DefaultCollection::absent;
    // Copied before the collection is released, because the string belongs to it. The path is set
    // only for a collection that exists.
    path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? DefaultCollection::locked : DefaultCollection::unlocked;
}

// For use when a search gave no items. With no default keyring there is no locked one to hide the
// item, so that counts as not found too.
Result notFoundUnlessLocked(SecretService* service)
{
    std::string path;
    std::string errorText;
    switch (defaultCollection(service, path, errorText)) {
    case DefaultCollection::unlocked:
    case DefaultCollection::absent:
        return outcome(Outcome::notFound);
    case DefaultCollection::locked:
        return failure("the default keyring is locked");
    case DefaultCollection::unknown:
        break;
    }
    return failure(errorText);
}

} // namespace

Result lookup(const std::string& service, const std::string& account)
{
    Connection connection;
    std::string errorText;
    if (!connection.open(errorText))
        return failure(errorText);

    const Attributes attributes(service, account);
    GList* found = nullptr;
    if (!search(connection.service(), attributes, found, errorText))
        return failure(errorText);
    // Declared after the connection, so the items are released before the service and its context
    // are.
    const ItemList items(found);

    bool sawLocked = false;
    for (GList* node = items.begin(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            // Remembered, not reported yet: a later match may be unlocked, and the first such one
            // is the answer.
            sawLocked = true;
            continue;
        }
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error))
            return failure(takeError(error, "cannot read the item's secret"));
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            return failure("the keyring gave no secret for the item");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        Result result = outcome(Outcome::ok);
        // The bytes belong to value, so they are copied before it is released. The length comes
        // from libsecret, so zero bytes within the secret are kept.
        result.secret.assign(reinterpret_cast<const unsigned char*>(bytes),
                             reinterpret_cast<const unsigned char*>(bytes) + length);
        secret_value_unref(value);
        return result;
    }
    if (sawLocked)
        return failure("the item is in a locked keyring");
    return notFoundUnlessLocked(connection.service());
}

Result store(const std::string& service, const std::string& account,
             const std::vector<unsigned char>& secret, const std::string& label)
{
    Connection connection;
    std::string errorText;
    if (!connection.open(errorText))
        return failure(errorText);

    // Writing into a locked or missing collection would ask the user through a
    // prompt; refuse instead.
    std::string collectionPath;
    // Also fills collectionPath, so the store below names the very collection that was just
    // checked.
    switch (defaultCollection(connection.service(), collectionPath, errorText)) {
    case DefaultCollection::unlocked:
        break;
    case DefaultCollection::locked:
        return failure("the default keyring is locked");
    case DefaultCollection::absent:
        return failure("there is no default keyring");
    case DefaultCollection::unknown:
        return failure(errorText);
    }

    const Attributes attributes(service, account);
    // The length is passed along, so a secret may hold zero bytes; libsecret makes its own copy.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), contentType);
    GError* error = nullptr;
    // An item in that collection with the same attributes is replaced, not stored a second time.
    const bool stored = secret_service_store_sync(connection.service(), itemSchema(), attributes.table(),
                                                  collectionPath.c_str(), label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored)
        return failure(takeError(error, "cannot store the item"));
    return outcome(Outcome::ok);
}

Result clear(const std::string& service, const std::string& account)
{
    Connection connection;
    std::string errorText;
    if (!connection.open(errorText))
        return failure(errorText);

    const Attributes attributes(service, account);
    GList* found = nullptr;
    if (!search(connection.service(), attributes, found, errorText))
        return failure(errorText);
    const ItemList items(found);

    // A copy left behind in a locked keyring would come back later, so a
    // partial delete is not reported as done.
    for (GList* node = items.begin(); node; node = node->next) {
        // The whole list is checked before the first delete, so one locked copy leaves all of them
        // in place.
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
            return failure("the item is in a locked keyring");
    }
    bool deleted = false;
    for (GList* node = items.begin(); node; node = node->next) {
        GError* error = nullptr;
        // A failure here can leave earlier copies already deleted. Calling again searches afresh
        // and takes up those that remain.
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error))
            return failure(takeError(error, "cannot delete the item"));
        deleted = true;
    }
    if (deleted)
        return outcome(Outcome::ok);
    // Nothing matched, so the answer depends on whether a locked keyring could be hiding the item.
    return notFoundUnlessLocked(connection.service());
}

} // namespace pemzo::secretservice
