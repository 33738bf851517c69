/*
 * Turns blocked signals into readable data on a signalfd, which a socket notifier then delivers to
 * the Qt event loop. Construction blocks the signals and opens the descriptor; `watch` attaches
 * the notifier later, and reading a signal quits the application.
 */
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velmora {

namespace {

sigset_t signalSet(std::initializer_list<int> signalNumbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signalNumbers)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

TerminationSignals::TerminationSignals() : TerminationSignals({SIGTERM, SIGINT}) {}

TerminationSignals::TerminationSignals(std::initializer_list<int> signalNumbers)
{
    const sigset_t set = signalSet(signalNumbers);
    // Blocking comes first, since a signal that is not blocked would take its default action
    // instead of waiting for the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // The notifier goes before the descriptor it watches is closed.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void TerminationSignals::watch()
{
    if (fd_ < 0 || notifier_)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignals(); });
}

void TerminationSignals::readSignals()
{
    signalfd_siginfo info;
    bool received = false;
    // Reads until the non-blocking descriptor is empty; two waiting signals lead to one quit.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        received = true;
    if (received)
        QCoreApplication::quit();
}

}  // namespace velmora
