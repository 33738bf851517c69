// Ends the process while a refresh of a process-lifetime model still waits for its job: the job
// finishes after the event loop stopped, so its resume is dropped with the application.
#include "audio/audio_devices.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmora;
using namespace velmora::audio;

int main(int argc, char **argv)
{
    static std::atomic<bool> release{false};
    static std::atomic<bool> finished{false};
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        QTemporaryDir dir;
        static UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
        auto provider = [] {
            for (int i = 0; i < 500 && !release.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            finished = true;
            return MacAudioInventory{};
        };
        // Never destroyed, like the shared model.
        static auto *model = new MacAudioDevices(false, defaults, {}, provider, false);
        QTimer::singleShot(0, &app, [] { model->refresh(); });
        QTimer::singleShot(50, &app, &QCoreApplication::quit);
        code = app.exec();
        release = true;
        for (int i = 0; i < 500 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The job has returned; give the worker a moment to post the resume.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return finished ? code : 3;
}
