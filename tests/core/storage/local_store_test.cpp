/*
 * Exercises LocalStore, the on-disk store for the account, vault items, settings and named
 * documents, each test against a fresh temporary data folder. The fixture builds a store and runs
 * init before every test. Its helpers write raw bytes into the folder, list leftover .tmp files
 * and read files back, so tests can check file modes, exact bytes and what atomic writes leave
 * behind. Store operations return tasks that runTask drives to completion. Several tests create
 * tasks first and run them later, to show that writes to one document follow each other in the
 * order they were started, even across two stores on one folder. Two tests call StoredItemsText
 * and the localdoc readers directly and compare them with the Json library's own whole-document
 * dump and parse.
 */
#include "core/storage/local_store.h"
#include "core/storage/local_documents.h"
#include "models/json.h"
#include "support/refused_writes.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace halvo {
namespace {

using test::runTask;

// Each test gets a new temporary directory, and the data folder is a nested path inside it that
// init has to create.
class LocalStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.filePath(QStringLiteral("data/Halvo"));
        store = std::make_unique<LocalStore>(folder);
        // init already ran here, so a test that calls init again also shows it can be repeated on
        // an existing folder.
        runTask(store->init());
    }
    QString path(const QString& name) const { return QDir(folder).filePath(name); }
    // Writes bytes straight into the folder, bypassing the store, to plant damaged or hand-made
    // documents; Truncate makes shorter content fully replace longer content.
    void put(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The temporary files in the folder, by name.
    QStringList temporaries() const {
        // QDir::System is included so that symbolic links named *.tmp are listed as well; sorting
        // makes the result comparable with a fixed list whatever order the directory returns.
        QStringList names = QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::System);
        names.sort();
        return names;
    }
    QByteArray contents(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The revision saved with an account is a separate argument (42 at one call site), so an
    // equality check covers both the struct and that number.
    static AccountInfo account() {
        AccountInfo a;
        a.id = "acc-1";
        a.email = "me@example.org";
        a.kdfSalt = "AAAAAAAAAAAAAAAAAAAAAA==";
        a.protectedVaultKey = "sealed";
        a.revision = 7;
        return a;
    }
    // rev 3 and pendingPush true are not defaults, so a round trip has to carry them; the
    // ciphertext derived from the id keeps the entries apart.
    static StoredItem item(const std::string& id) {
        StoredItem s;
        s.id = id;
        s.ciphertext = "c-" + id;
        s.rev = 3;
        s.pendingPush = true;
        return s;
    }
    static std::vector<std::string> ids(const std::vector<StoredItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    }

    QTemporaryDir tmp;
    QString folder;
    std::unique_ptr<LocalStore> store;
};

// teams.json is planted before init runs a second time, so the test shows init deleting it from an
// existing folder; the folder's permission bits must be exactly 0700.
TEST_F(LocalStoreTest, InitCreatesAPrivateFolderAndDropsTheOldTeamsFile) {
    put(QStringLiteral("teams.json"), "{}");
    runTask(store->init());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("teams.json"))));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(store->recordingsDir(), path(QStringLiteral("recordings")));

    // A folder that cannot be made (a file is in the way) fails init.
    put(QStringLiteral("blocker"), "x");
    // The path runs through a regular file, so the folder can't be created, and init reports this
    // by throwing StorageFailure.
    LocalStore blocked(path(QStringLiteral("blocker/inner")));
    EXPECT_THROW(runTask(blocked.init()), StorageFailure);
}

TEST_F(LocalStoreTest, DefaultFolderIsUnderTheXdgDataHome) {
    // The old value is restored afterwards; isNull tells unset apart from set-to-empty, so the
    // environment ends exactly as it was.
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("xdg"))));
    EXPECT_EQ(LocalStore::defaultDataFolder(), tmp.filePath(QStringLiteral("xdg/Halvo Labs/Halvo")));
    old.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", old);
}

// Every kind of document loads back equal. vault.json is compact, with no newline. Each file has
// mode 0600, and no .tmp file remains once the writes finish.
TEST_F(LocalStoreTest, DocumentsRoundTripCompactAndOwnerOnly) {
    runTask(store->saveAccount(account(), 42));
    runTask(store->saveItems({item("a"), item("b")}));
    runTask(store->saveDoc(QStringLiteral("history"), Json{{"sealed", "x"}}));
    runTask(store->saveSettings(Json{{"server_url", "https://127.0.0.1"}}));

    auto loaded = runTask(store->loadAccount());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->first, account());
    EXPECT_EQ(loaded->second, 42);
    EXPECT_EQ(runTask(store->loadItems()), (std::vector<StoredItem>{item("a"), item("b")}));
    EXPECT_EQ(runTask(store->loadDoc(QStringLiteral("history"))), (Json{{"sealed", "x"}}));
    EXPECT_EQ(runTask(store->loadSettings()), (Json{{"server_url", "https://127.0.0.1"}}));
    // A document that was never saved loads as nullopt, not as an empty object.
    EXPECT_EQ(runTask(store->loadDoc(QStringLiteral("missing"))), std::nullopt);

    EXPECT_FALSE(contents(QStringLiteral("vault.json")).contains('\n'));
    for (const char* name : {"account.json", "vault.json", "history.json", "settings.json"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path(QString::fromLatin1(name))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(temporaries(), QStringList());
}

TEST_F(LocalStoreTest, UnreadableDocumentsReadAsMissing) {
    // The cases are: empty, whitespace only, valid JSON that is not an object (an array, a
    // number), a cut-off object, invalid UTF-8 inside a string, and invalid bytes before the
    // object. Settings fall back to an empty object, items to an empty list and the account to
    // none.
    const QByteArray damaged[] = {
        "", "  \n\t ", "[1,2]", "42", "{\"items\":", "{\"a\":\"\xff\xfe\"}", "\xff\xfe{}"};
    for (const QByteArray& bytes : damaged) {
        put(QStringLiteral("settings.json"), bytes);
        put(QStringLiteral("vault.json"), bytes);
        put(QStringLiteral("account.json"), bytes);
        EXPECT_EQ(runTask(store->loadSettings()), Json::object()) << bytes.toStdString();
        EXPECT_TRUE(runTask(store->loadItems()).empty());
        EXPECT_FALSE(runTask(store->loadAccount()));
    }
    // The next save replaces the damaged document with a proper object.
    runTask(store->saveSettings(Json{{"theme_mode", "dark"}}));
    EXPECT_EQ(runTask(store->loadSettings()), (Json{{"theme_mode", "dark"}}));
    // An items field that is an object rather than an array yields no items.
    put(QStringLiteral("vault.json"), R"({"items": {"id": "a"}})");
    EXPECT_TRUE(runTask(store->loadItems()).empty());
}

// After each damaged load, takeSetAside reports exactly one record naming vault.json and a
// vault.damaged-* file in the same folder. A second call returns nothing, so reading the records
// empties the list.
TEST_F(LocalStoreTest, ADamagedDocumentIsKeptAsideBeforeAnythingIsWrittenOverIt) {
    runTask(store->saveItems({item("a"), item("b")}));
    const QByteArray good = contents(QStringLiteral("vault.json"));
    QByteArray changedByte = good;
    // Replacing the last byte, the closing brace of the compact document, is enough to make it
    // unparsable.
    changedByte.back() = 'x';
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // All three cases run in quick succession, yet the count at the end expects three separate
    // kept files.
    for (const Case& c : {Case{"a changed byte", changedByte}, Case{"cut short", good.left(good.size() / 2)},
                          Case{"empty", QByteArray()}}) {
        SCOPED_TRACE(c.what);
        put(QStringLiteral("vault.json"), c.bytes);
        EXPECT_TRUE(runTask(store->loadItems()).empty());
        const std::vector<SetAsideDocument> kept = store->takeSetAside();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].document, QStringLiteral("vault.json"));
        const QFileInfo keptAs(kept[0].keptAs);
        EXPECT_TRUE(keptAs.fileName().startsWith(QStringLiteral("vault.damaged-")))
            << keptAs.fileName().toStdString();
        EXPECT_EQ(keptAs.absolutePath(), QFileInfo(path(QStringLiteral("vault.json"))).absolutePath());

        // The next save writes a new document and leaves the kept one as it was.
        runTask(store->saveItems({item("c")}));
        EXPECT_EQ(ids(runTask(store->loadItems())), (std::vector<std::string>{"c"}));
        QFile file(kept[0].keptAs);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The kept file holds exactly the damaged bytes, including the empty case, even after the
        // new save.
        EXPECT_EQ(file.readAll(), c.bytes);
        EXPECT_TRUE(store->takeSetAside().empty());
    }
    // Each one kept under a name of its own, within one second too.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("vault.damaged-*.json")}, QDir::Files).size(), 3);

    // A write that reads the document first (one setting) keeps the damaged one aside too.
    put(QStringLiteral("settings.json"), R"({"theme_mode": "da)");
    // saveSetting reads the settings before writing them. The damaged copy is set aside, and the
    // result holds only the new key.
    runTask(store->saveSetting("server_url", "https://127.0.0.1"));
    const std::vector<SetAsideDocument> kept = store->takeSetAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].document, QStringLiteral("settings.json"));
    EXPECT_EQ(runTask(store->loadSettings()), (Json{{"server_url", "https://127.0.0.1"}}));

    // Readable and missing documents stay where they are.
    runTask(store->loadAccount());
    runTask(store->loadSettings());
    runTask(store->loadItems());
    EXPECT_TRUE(store->takeSetAside().empty());
}

// From nine entries, seven come back. The entry with a non-null team_id and the one that is not an
// object are dropped. Entries with a missing or wrongly typed field are still returned, with their
// raw Json in original and whatever string fields could be read, such as the id or the ciphertext.
// Because rev is cut to an integer, 2.9 reads as 2.
TEST_F(LocalStoreTest, UnreadableEntriesAreKeptAsTheyAreAndEverythingKeepsItsOrder) {
    put(QStringLiteral("vault.json"), R"({"items": [
        {"id": "first", "rev": 2.9},
        {"id": "team", "team_id": "x"},
        {"id": "no-team", "team_id": null},
        {"ciphertext": "no id"},
        {"id": 5},
        {"id": "bad-deleted", "deleted": "yes"},
        {"id": "bad-rev", "rev": "3"},
        "not an object",
        {"id": "last", "deleted": true}
    ]})");
    auto items = runTask(store->loadItems());
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"first", "no-team", "", "", "bad-deleted", "bad-rev", "last"}));
    EXPECT_EQ(items[0].rev, 2);
    EXPECT_TRUE(items[6].deleted);
    std::vector<bool> kept;
    for (const StoredItem& item : items) kept.push_back(item.original.has_value());
    EXPECT_EQ(kept, (std::vector<bool>{false, false, true, true, true, true, false}));
    EXPECT_EQ(items[2].ciphertext, "no id");

    // Saved back, the entries that could not be read are exactly what they were.
    runTask(store->saveItems(items));
    const Json saved = Json::parse(contents(QStringLiteral("vault.json")).toStdString());
    ASSERT_EQ(saved["items"].size(), 7u);
    EXPECT_EQ(saved["items"][2], (Json{{"ciphertext", "no id"}}));
    EXPECT_EQ(saved["items"][3], (Json{{"id", 5}}));
    EXPECT_EQ(saved["items"][4], (Json{{"id", "bad-deleted"}, {"deleted", "yes"}}));
    EXPECT_EQ(saved["items"][5], (Json{{"id", "bad-rev"}, {"rev", "3"}}));
    EXPECT_EQ(runTask(store->loadItems()), items);
}

// vault.json written entry by entry is, byte for byte, the document built whole and dumped,
// whatever the texts hold.
TEST(StoredItemsTextTest, WritesWhatTheWholeDocumentWouldBe) {
    std::vector<StoredItem> items;
    auto add = [&](std::string id, std::string ciphertext, bool deleted = false) {
        StoredItem s;
        s.id = std::move(id);
        s.ciphertext = std::move(ciphertext);
        // rev is index times 1'000'000'007, so from the third entry on it no longer fits in 32
        // bits (index 3 gives 3'000'000'021).
        s.rev = std::int64_t(items.size()) * 1'000'000'007;
        s.deleted = deleted;
        s.createdAt = -1;
        s.updatedAt = 1'734'444'444'444;
        // pendingPush alternates between entries, and createdAt is -1, so negative numbers and
        // both boolean values are written.
        s.pendingPush = items.size() % 2 == 0;
        items.push_back(std::move(s));
    };
    add("0f5c2a1e-9d7b-4c3e-8a6f-1b2c3d4e5f60", "2.AbC+/=09");
    add("gone", "", true);
    // Quotes, backslashes, control characters and DEL must be escaped exactly as the Json dump
    // escapes them.
    add("quote \" and backslash \\", "tab\there\nnew line \x01 \x1f \x7f");
    // Invalid UTF-8 is replaced by the dump's replace handler, and the writer has to produce the
    // same replacement.
    add("caf\xc3\xa9 \xe2\x82\xac", "not UTF-8 \xff\xfe");
    add("", "");
    // A kept entry is written from its stored Json; it goes last so that the loop below can leave
    // it out.
    StoredItem kept = StoredItem::kept(Json{{"id", 5}, {"note", "caf\xc3\xa9"}});
    items.push_back(kept);

    // n of 0 checks an empty items list, 1 a single entry, and the full size every entry.
    for (std::size_t n : {std::size_t(0), std::size_t(1), items.size()}) {
        SCOPED_TRACE(n);
        const std::vector<StoredItem> some(items.begin(), items.begin() + std::ptrdiff_t(n));
        Json list = Json::array();
        for (const StoredItem& item : some) list.push_back(item.toJson());
        // Compact dump: indent -1, no ASCII escaping, invalid UTF-8 replaced.
        const std::string whole =
            Json{{"items", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Without a sink, finish returns the whole text. With a sink, every piece goes to the
        // sink, finish returns an empty string, and the pieces joined together must equal the
        // whole.
        StoredItemsText text;
        for (const StoredItem& item : some) text.add(item);
        EXPECT_EQ(text.finish(), whole);
        std::string pieces;
        StoredItemsText streamed([&](std::string_view piece) { pieces += piece; });
        for (const StoredItem& item : some) streamed.add(item);
        EXPECT_EQ(streamed.finish(), "");
        EXPECT_EQ(pieces, whole);
    }
    // Large enough to go out in several pieces.
    Json list = Json::array();
    std::string pieces;
    int count = 0;
    StoredItemsText streamed([&](std::string_view piece) {
        pieces += piece;
        ++count;
    });
    for (int i = 0; i < 6000; ++i) {
        // The modulo by size minus one only picks indices 0 to 4, so the kept entry is never
        // copied; padding the ciphertext with i % 500 characters makes the output big enough to
        // need more than one piece.
        StoredItem item = items[std::size_t(i) % (items.size() - 1)];
        item.ciphertext += std::string(std::size_t(i % 500), 'x');
        list.push_back(item.toJson());
        streamed.add(item);
    }
    streamed.finish();
    EXPECT_GT(count, 1);
    const Json document{{"items", std::move(list)}};
    EXPECT_EQ(pieces, document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The direct reader of what this program writes reads the entries the general reader reads,
// and leaves every other form to it.
TEST(StoredItemsTextTest, TheDirectReaderReadsWhatTheGeneralOneReads) {
    // The reference result: a full parse followed by the general item reader.
    const auto general = [](const std::string& text) {
        return localdoc::readItems(localdoc::parseDocument(text));
    };
    // Edge values: an empty ciphertext, negative revs, rev at the int64 maximum and createdAt near
    // the int64 minimum.
    StoredItemsText written;
    for (int i = 0; i < 3; ++i) {
        StoredItem s;
        s.id = "id-" + std::to_string(i);
        s.ciphertext = i == 1 ? "" : "2.AbC+/=" + std::to_string(i);
        s.rev = i == 2 ? std::numeric_limits<std::int64_t>::max() : -i;
        s.deleted = i == 1;
        s.createdAt = std::numeric_limits<std::int64_t>::min() + i;
        s.updatedAt = 1'734'444'444'444;
        s.pendingPush = i != 1;
        written.add(s);
    }
    const std::string document = written.finish();
    // Read whole and in runs of entries, one thread each, down to a run per entry.
    const localdoc::EachIndex threads = [](std::size_t count, const std::function<void(std::size_t)>& work) {
        std::vector<std::thread> running;
        for (std::size_t i = 0; i < count; ++i) running.emplace_back(work, i);
        for (std::thread& t : running) t.join();
    };
    // 2^18 bytes puts the whole document in one run, 1 gives a run per entry, and 100 lies
    // between. Each time the direct reader must accept the text and match the general reader.
    for (const std::size_t runBytes : {std::size_t(1) << 18, std::size_t(1), std::size_t(100)}) {
        SCOPED_TRACE(runBytes);
        ASSERT_TRUE(localdoc::readWrittenItems(document, threads, runBytes));
        EXPECT_EQ(*localdoc::readWrittenItems(document, threads, runBytes), general(document));
        EXPECT_EQ(localdoc::readWrittenItems(R"({"items":[]})", threads, runBytes),
                  std::vector<StoredItem>());
    }

    // The tail of an entry in exactly the writer's key order and compact form.
    const std::string entry = R"("rev":1,"deleted":false,"created_at":2,"updated_at":3,"pending_push":true})";
    // Each text departs from the writer's exact output: spaces, an unescaped quote inside the id,
    // non-ASCII ids, a fractional, zero-padded or out-of-range rev (int64 maximum plus one), 0 for
    // a boolean, an extra team_id key, keys in another order, a trailing comma, junk after the
    // object, a missing closing brace or a trailing space. The direct reader must decline every
    // one of them, whole and in runs of one entry.
    const std::string others[] = {
        R"({"items": []})",
        R"({"items":[{"id":"a"b","ciphertext":"c",)" + entry + "]}",
        R"({"items":[{"id":"café","ciphertext":"c",)" + entry + "]}",
        "{\"items\":[{\"id\":\"caf\xc3\xa9\",\"ciphertext\":\"c\"," + entry + "]}",
        R"({"items":[{"id":"a","ciphertext":"c","rev":1.5,"deleted":false,"created_at":2,"updated_at":3,"pending_push":true}]})",
        R"({"items":[{"id":"a","ciphertext":"c","rev":01,"deleted":false,"created_at":2,"updated_at":3,"pending_push":true}]})",
        R"({"items":[{"id":"a","ciphertext":"c","rev":9223372036854775808,"deleted":false,"created_at":2,"updated_at":3,"pending_push":true}]})",
        R"({"items":[{"id":"a","ciphertext":"c","rev":1,"deleted":0,"created_at":2,"updated_at":3,"pending_push":true}]})",
        R"({"items":[{"id":"a","ciphertext":"c","rev":1,"deleted":false,"created_at":2,"updated_at":3,"pending_push":true,"team_id":"t"}]})",
        R"({"items":[{"ciphertext":"c","id":"a",)" + entry + "]}",
        R"({"items":[{"id":"a","ciphertext":"c",)" + entry + ",]}",
        R"({"items":[{"id":"a","ciphertext":"c",)" + entry + "]}x",
        R"({"items":[{"id":"a","ciphertext":"c",)" + entry + "]",
        R"({"items":[{"id":"a","ciphertext":"c",)" + entry + "]} ",
    };
    for (const std::string& other : others) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(localdoc::readWrittenItems(other));
        EXPECT_FALSE(localdoc::readWrittenItems(other, threads, 1));
    }
}

// An account with no revision reads revision 0, and 9.5 reads as 9. A string revision, an account
// without kdf_salt, an account given as text, or no account at all gives no account.
TEST_F(LocalStoreTest, AccountDocumentRules) {
    const std::string full = account().toJson().dump();
    Json withoutSalt = account().toJson();
    withoutSalt.erase("kdf_salt");
    struct Case {
        std::string document;
        std::optional<std::int64_t> revision;  // nothing: no account
    };
    const Case cases[] = {
        {R"({"revision": 3})", std::nullopt},
        {R"({"account": )" + full + "}", 0},
        {R"({"account": )" + full + R"(, "revision": 9.5})", 9},
        {R"({"account": )" + full + R"(, "revision": "9"})", std::nullopt},
        {R"({"account": )" + withoutSalt.dump() + R"(, "revision": 1})", std::nullopt},
        {R"({"account": "text", "revision": 1})", std::nullopt},
    };
    for (const Case& c : cases) {
        put(QStringLiteral("account.json"), QByteArray::fromStdString(c.document));
        auto loaded = runTask(store->loadAccount());
        EXPECT_EQ(loaded ? std::optional(loaded->second) : std::nullopt, c.revision) << c.document;
    }
}

TEST_F(LocalStoreTest, SaveRevisionKeepsTheAccountAndWorksWithoutOne) {
    // Without an account, saveRevision writes a document holding only the revision, and loading
    // still finds no account.
    runTask(store->saveRevision(5));
    EXPECT_EQ(Json::parse(contents(QStringLiteral("account.json")).toStdString()), (Json{{"revision", 5}}));
    EXPECT_FALSE(runTask(store->loadAccount()));

    // Queued right behind the account write, the revision lands on the new account.
    auto save = store->saveAccount(account(), 1);
    auto revision = store->saveRevision(8);
    runTask(std::move(save));
    runTask(std::move(revision));
    auto loaded = runTask(store->loadAccount());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->first, account());
    EXPECT_EQ(loaded->second, 8);
}

TEST_F(LocalStoreTest, WritesToOneDocumentFollowEachOtherAcrossStores) {
    // A second store on the same folder: the write started first lands first, so the later one, b
    // and c, is what remains.
    LocalStore other(folder);
    runTask(other.init());
    auto first = store->saveItems({item("a")});
    auto second = other.saveItems({item("b"), item("c")});
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(ids(runTask(store->loadItems())), (std::vector<std::string>{"b", "c"}));

    // Setters of different keys started together both survive.
    runTask(store->saveSettings(Json{{"keep", true}}));
    auto a = store->saveSetting("theme_mode", "dark");
    auto b = other.saveSetting("server_url", "https://127.0.0.1:8443");
    auto c = store->saveSetting("keep", nullptr);
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_EQ(runTask(store->loadSettings()),
              (Json{{"theme_mode", "dark"}, {"server_url", "https://127.0.0.1:8443"}}));
}

TEST_F(LocalStoreTest, AFailedWriteKeepsTheDocumentAndDoesNotBlockTheNext) {
    // Root ignores permissions: the folder refuses new files (immutable), or a directory
    // stands where the rename would put the document.
    for (const bool blocksRename : {false, true}) {
        QFile::remove(path(QStringLiteral("settings.json")));
        std::optional<test::RefusedWrites> refused;
        if (blocksRename) {
            ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("settings.json/inner"))));
        } else {
            runTask(store->saveSettings(Json{{"v", 1}}));
            // RefusedWrites is held on the folder for as long as it lives; if it cannot make the
            // folder immutable, the test is skipped.
            refused.emplace(folder);
            if (!refused->immutable) GTEST_SKIP() << "this file system cannot make a folder immutable";
        }

        EXPECT_THROW(runTask(store->saveSettings(Json{{"v", 2}})), StorageFailure) << blocksRename;
        // The refusal ends before the checks, so that loading and later saves work again.
        refused.reset();
        if (!blocksRename) {
            // The failed write left the earlier content, v 1, in place.
            EXPECT_EQ(runTask(store->loadSettings()), (Json{{"v", 1}}));
        }
        // A failed write leaves no temporary file behind, whichever way it failed.
        EXPECT_EQ(temporaries(), QStringList()) << blocksRename;

        if (blocksRename) {
            ASSERT_TRUE(QDir(path(QStringLiteral("settings.json"))).removeRecursively());
        }
        // A successful save after the failure shows that the failed write does not hold up later
        // ones.
        runTask(store->saveSettings(Json{{"v", 3}}));
        EXPECT_EQ(runTask(store->loadSettings()), (Json{{"v", 3}})) << blocksRename;
    }
}

TEST_F(LocalStoreTest, AWriteNeverFollowsALinkPlantedAtATemporaryName) {
    const QString target = tmp.filePath(QStringLiteral("elsewhere"));
    // From the data folder, two levels up reaches the temporary directory, so this is the
    // elsewhere file that the planted links point at.
    put(QStringLiteral("../../elsewhere"), "precious");
    const QStringList planted = {QStringLiteral("account.json.tmp"), QStringLiteral("settings.json.tmp"),
                                 QStringLiteral("vault.json.tmp")};
    for (const QString& name : planted) ASSERT_TRUE(QFile::link(target, path(name))) << name.toStdString();

    runTask(store->saveAccount(account(), 4));
    runTask(store->saveRevision(5));
    runTask(store->saveItems({item("a")}));
    runTask(store->saveSettings(Json{{"theme_mode", "dark"}}));
    runTask(store->saveSetting("server_url", "https://127.0.0.1"));

    QFile original(target);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), QByteArray("precious"));
    for (const QString& name : planted) EXPECT_TRUE(QFileInfo(path(name)).isSymLink()) << name.toStdString();
    // Revision 5 comes from saveRevision, which ran after saveAccount with 4.
    EXPECT_EQ(runTask(store->loadAccount())->second, 5);
    EXPECT_EQ(ids(runTask(store->loadItems())), (std::vector<std::string>{"a"}));
    EXPECT_EQ(runTask(store->loadSettings()),
              (Json{{"theme_mode", "dark"}, {"server_url", "https://127.0.0.1"}}));
    // Each write's own temporary file went with its rename.
    EXPECT_EQ(temporaries(), planted);
}

TEST_F(LocalStoreTest, ClearAllComesAfterQueuedWritesAndKeepsSettings) {
    // Clearing a folder that holds no documents yet succeeds.
    runTask(store->clearAll());  // nothing there yet

    runTask(store->saveSettings(Json{{"server_url", "x"}}));
    runTask(store->saveDoc(QStringLiteral("history"), Json{{"sealed", "x"}}));
    runTask(store->saveDoc(QStringLiteral("notes"), Json::object()));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("recordings/nested"))));
    put(QStringLiteral("recordings/a.halvocast"), "x");

    auto items = store->saveItems({item("a")});
    auto acct = store->saveAccount(account(), 1);
    // Created after the items and account writes, clearAll runs after them and removes what they
    // wrote.
    auto clear = store->clearAll();
    runTask(std::move(items));
    runTask(std::move(acct));
    runTask(std::move(clear));

    for (const char* gone : {"vault.json", "account.json", "history.json", "recordings"})
        EXPECT_FALSE(QFileInfo::exists(path(QString::fromLatin1(gone)))) << gone;
    // notes.json survives, so clearAll removes certain documents and the recordings folder with
    // its contents, not every file.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("notes.json"))));
    EXPECT_EQ(runTask(store->loadSettings()), (Json{{"server_url", "x"}}));
}

}  // namespace
}  // namespace halvo
