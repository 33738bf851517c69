/*
 * Translates the design's symbol names into the ligatures of the icon font that draws them. A
 * fixed hash table answers the lookups; a name it lacks gets the fallback glyph, a single warning
 * and an entry in warned_, from which unmappedNames() reports. One instance serves both C++ and
 * QML, so the record of missing names covers the requests of both.
 */
#include "ui/symbols.h"

#include <QHash>
#include <QJSEngine>
#include <QLoggingCategory>

namespace velmora::ui {

namespace {

// A category of its own lets logging rules switch the missing-glyph warnings on or off without
// touching other output.
Q_LOGGING_CATEGORY(lcSymbols, "velmora.ui.symbols")

// Design name -> Material Icons ligature. Add a row per new name, sorted.
const QHash<QString, QString> &table()
{
    // Built on the first call and constant from then on. Two names may share a ligature, as
    // arrow.down.left and phone.arrow.down.left do, but a name must appear once, since a later row
    // would replace an earlier one. The two vocabularies overlap with different meanings: "mic"
    // gives "mic_none" while "mic.fill" gives "mic", so a ligature must not be passed through the
    // lookup a second time.
    static const QHash<QString, QString> map{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("refresh")},
        {QStringLiteral("arrow.down.left"), QStringLiteral("call_received")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow_forward")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("call_split")},
        {QStringLiteral("arrow.triangle.swap"), QStringLiteral("swap_calls")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("call_made")},
        {QStringLiteral("bell"), QStringLiteral("notifications")},
        {QStringLiteral("bell.badge"), QStringLiteral("notifications_active")},
        {QStringLiteral("checklist"), QStringLiteral("playlist_add_check")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle")},
        {QStringLiteral("checkmark.square.fill"), QStringLiteral("check_box")},
        {QStringLiteral("chevron.down"), QStringLiteral("expand_more")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron_left")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron_right")},
        {QStringLiteral("chevron.up"), QStringLiteral("expand_less")},
        {QStringLiteral("chevron.up.chevron.down"), QStringLiteral("unfold_more")},
        {QStringLiteral("circle.grid.3x3.fill"), QStringLiteral("dialpad")},
        {QStringLiteral("clock"), QStringLiteral("history")},
        {QStringLiteral("delete.left"), QStringLiteral("backspace")},
        {QStringLiteral("envelope"), QStringLiteral("email")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("error_outline")},
        {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("error")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
        {QStringLiteral("eye"), QStringLiteral("visibility")},
        {QStringLiteral("eye.slash"), QStringLiteral("visibility_off")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("headphones"), QStringLiteral("headset")},
        {QStringLiteral("info.circle"), QStringLiteral("info_outline")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("mic"), QStringLiteral("mic_none")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic")},
        {QStringLiteral("mic.slash.fill"), QStringLiteral("mic_off")},
        {QStringLiteral("note.text"), QStringLiteral("notes")},
        {QStringLiteral("pause.fill"), QStringLiteral("pause")},
        {QStringLiteral("pencil"), QStringLiteral("edit")},
        {QStringLiteral("person.2"), QStringLiteral("people_outline")},
        {QStringLiteral("person.2.fill"), QStringLiteral("people")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("account_circle")},
        {QStringLiteral("person.crop.circle.badge.magnifyingglass"), QStringLiteral("person_search")},
        {QStringLiteral("person.crop.circle.badge.plus"), QStringLiteral("person_add")},
        {QStringLiteral("person.crop.circle.badge.questionmark"), QStringLiteral("no_accounts")},
        {QStringLiteral("person.fill"), QStringLiteral("person")},
        {QStringLiteral("phone"), QStringLiteral("local_phone")},
        {QStringLiteral("phone.arrow.down.left"), QStringLiteral("call_received")},
        {QStringLiteral("phone.arrow.up.right"), QStringLiteral("call_made")},
        {QStringLiteral("phone.badge.waveform"), QStringLiteral("phone_in_talk")},
        {QStringLiteral("phone.down"), QStringLiteral("phone_disabled")},
        {QStringLiteral("phone.down.fill"), QStringLiteral("call_end")},
        {QStringLiteral("phone.fill"), QStringLiteral("phone")},
        {QStringLiteral("play.fill"), QStringLiteral("play_arrow")},
        {QStringLiteral("plus"), QStringLiteral("add")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help_outline")},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("exit_to_app")},
        {QStringLiteral("sparkles"), QStringLiteral("auto_awesome")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("volume_up")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("create")},
        {QStringLiteral("square"), QStringLiteral("check_box_outline_blank")},
        {QStringLiteral("square.grid.3x3"), QStringLiteral("apps")},
        {QStringLiteral("star"), QStringLiteral("star_border")},
        {QStringLiteral("star.fill"), QStringLiteral("star")},
        {QStringLiteral("star.slash"), QStringLiteral("star_outline")},
        {QStringLiteral("text.bubble"), QStringLiteral("chat_bubble_outline")},
        {QStringLiteral("tag"), QStringLiteral("label_outline")},
        {QStringLiteral("trash"), QStringLiteral("delete")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("perm_scan_wifi")},
        {QStringLiteral("wifi.slash"), QStringLiteral("wifi_off")},
        {QStringLiteral("xmark"), QStringLiteral("close")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("cancel")},
    };
    return map;
}

}  // namespace

Symbols &Symbols::instance()
{
    // Allocated once and never deleted, so references to it stay valid even while other statics
    // are being destroyed at exit.
    static Symbols *symbols = new Symbols();
    return *symbols;
}

Symbols *Symbols::create(QQmlEngine *, QJSEngine *)
{
    Symbols *symbols = &instance();
    // Without this the engine would take ownership of the object and delete it at its own end,
    // leaving instance() with a dangling pointer.
    QJSEngine::setObjectOwnership(symbols, QJSEngine::CppOwnership);
    return symbols;
}

QString Symbols::fontFamily()
{
    // A ligature becomes an icon only in text set in this family; in an ordinary font the word
    // itself would show.
    return QStringLiteral("Material Icons");
}

QString Symbols::fallback()
{
    // Also the ligature of "questionmark.circle", so the returned text alone does not tell a
    // missing name from that one; isMapped() does.
    return QStringLiteral("help_outline");
}

QString Symbols::ligature(const QString &name)
{
    // The match is exact and case-sensitive: "eye" gives "visibility", while "Eye" is not found
    // and gives "help_outline".
    const auto it = table().constFind(name);
    if (it != table().constEnd())
        return *it;
    // A view may ask for the same symbol many times over, so each missing name is logged only the
    // first time. It is remembered even if the category is silenced, which keeps unmappedNames()
    // independent of the logging rules.
    if (!warned_.contains(name)) {
        warned_.insert(name);
        qCWarning(lcSymbols).noquote() << "No glyph for the symbol" << name;
    }
    return fallback();
}

bool Symbols::isMapped(const QString &name)
{
    // Asks the table alone: a name tested here is neither logged nor added to warned_, unlike one
    // passed to ligature().
    return table().contains(name);
}

QStringList Symbols::names()
{
    QStringList list = table().keys();
    // A hash yields its keys in no fixed order, which can differ between runs; sorting makes the
    // list repeatable.
    list.sort();
    return list;
}

QStringList Symbols::unmappedNames() const
{
    // Holds just the names that ligature() has already failed to find, so a check for gaps must
    // first request the symbols it cares about. The list is a copy and does not grow with later
    // misses.
    QStringList list(warned_.begin(), warned_.end());
    list.sort();
    return list;
}

}  // namespace velmora::ui
