// The strict JSON reader against Qt's parser alone, for a directory answer of about 1.5 KB and
// about 64 KB (the sizes of a small service body and of a large list or realtime frame).
//   QtParse       - QJsonDocument::fromJson of the body (wrapped in a list, as the reader does)
//   StrictParse   - json::parse: the grammar check, then the same Qt parse
//   QtDecode      - Qt's parse, then the records (DirectoryResponse), without the check
//   StrictDecode  - json::decode<DirectoryResponse>: the check, Qt's parse and the records
//   Validate      - the grammar check alone
// The figures to compare are StrictParse / QtParse and StrictDecode / QtDecode.
#include "api/models/directory.h"
#include "api/models/json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// A directory answer of at least `bytes` bytes: users with an extension and a presence, names
// with escapes and non-ASCII letters as the service writes them.
QByteArray directoryBody(qsizetype bytes)
{
    QByteArray body = R"({"users":[)";
    for (int i = 0; body.size() < bytes - 2; ++i) {
        if (i)
            body += ',';
        body += QStringLiteral(R"({"id":%1,"name":"Jo\u00e3o Concei\u00e7\u00e3o %1","extensions":[{"number":"%2",)"
                               R"("display_name":"Jo\u00e3o \"Receção\" %1"}],"presence":{"effectiveState":"disponivel"}})")
                    .arg(i)
                    .arg(200 + i)
                    .toUtf8();
    }
    body += "]}";
    return body;
}

const QByteArray &body(int kilobytes)
{
    static const QByteArray small = directoryBody(1536);
    static const QByteArray large = directoryBody(65536);
    return kilobytes == 64 ? large : small;
}

QJsonDocument qtParse(const QByteArray &text)
{
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    return QJsonDocument::fromJson(wrapped);
}

void setBytes(benchmark::State &state, const QByteArray &text)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
    state.counters["body_bytes"] = static_cast<double>(text.size());
}

void QtParse(benchmark::State &state)
{
    const QByteArray &text = body(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(qtParse(text));
    setBytes(state, text);
}

void StrictParse(benchmark::State &state)
{
    const QByteArray &text = body(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text));
    setBytes(state, text);
}

void QtDecode(benchmark::State &state)
{
    const QByteArray &text = body(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QJsonValue value = qtParse(text).array().at(0);
        benchmark::DoNotOptimize(json::convert<api::DirectoryResponse>(value, QString()));
    }
    setBytes(state, text);
}

void StrictDecode(benchmark::State &state)
{
    const QByteArray &text = body(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(json::decode<api::DirectoryResponse>(text));
    setBytes(state, text);
}

void Validate(benchmark::State &state)
{
    const QByteArray &text = body(static_cast<int>(state.range(0)));
    for (auto _ : state)
        json::validate(text);
    setBytes(state, text);
}

}  // namespace

BENCHMARK(QtParse)->Arg(1)->Arg(64);
BENCHMARK(StrictParse)->Arg(1)->Arg(64);
BENCHMARK(QtDecode)->Arg(1)->Arg(64);
BENCHMARK(StrictDecode)->Arg(1)->Arg(64);
BENCHMARK(Validate)->Arg(1)->Arg(64);

BENCHMARK_MAIN();
