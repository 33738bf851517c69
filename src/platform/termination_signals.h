// SIGTERM and SIGINT as events of the main thread's loop: they quit the application, so its
// aboutToQuit handlers run before the process ends.
#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace velmora {

class TerminationSignals final : public QObject {
public:
    // Blocks SIGTERM and SIGINT for the calling thread (threads started later inherit that) and
    // reads them from a signalfd instead. Make it in main before any other thread starts.
    TerminationSignals();
    // The same for the given signals (SIGHUP too, for example).
    explicit TerminationSignals(std::initializer_list<int> signalNumbers);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // False when the signalfd could not be made (the signals then keep their default action).
    bool isActive() const { return fd_ >= 0; }

    // Once the application exists: each signal read quits its event loop.
    void watch();

private:
    void readSignals();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};

}  // namespace velmora
