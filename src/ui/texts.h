// Texts: the text helpers views call (QML singleton `Texts`): the search containment, grapheme
// counts, canonical equality, dial strings, the service's dates and the display date styles,
// and an avatar's initials.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class Texts final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Texts(QObject *parent = nullptr) : QObject(parent) {}

    // The localised standard containment: `query` is a substring of `text` once both are
    // case-folded and decomposed (NFKD) without their non-spacing marks. An empty query is in
    // no text.
    Q_INVOKABLE static bool contains(const QString &text, const QString &query);
    // The form `contains` compares: case-folded, compatibility-decomposed, without non-spacing
    // marks (for lists that keep their rows' search text ready).
    static QString searchForm(const QString &text);
    // The number of user-perceived characters.
    Q_INVOKABLE static int graphemeCount(const QString &text);
    // Whether the two texts are equal in their composed canonical form (NFC).
    Q_INVOKABLE static bool canonicallyEqual(const QString &a, const QString &b);
    // What a typed text leaves as a dial string (digits, "*", "#", "+").
    Q_INVOKABLE static QString sanitizedDialString(const QString &text);
    // Whether the cleaned text is a number the phone dials.
    Q_INVOKABLE static bool isDialable(const QString &text);
    // Whether the whole text, as it stands, is a number the phone dials.
    Q_INVOKABLE static bool isCallNumber(const QString &text);
    // A service timestamp as an instant, or an invalid date.
    Q_INVOKABLE static QDateTime parseServerDate(const QString &text);
    // A service timestamp (text) or an instant in the compact (history rows) and medium (call
    // detail) styles; empty for what is neither.
    Q_INVOKABLE static QString historyRowDate(const QVariant &when);
    Q_INVOKABLE static QString detailDate(const QVariant &when);
    // An avatar's initials: the first user-perceived character of each of the first two
    // space-separated words, upper case (composed).
    Q_INVOKABLE static QString initials(const QString &name);
};

}  // namespace velmora::ui
