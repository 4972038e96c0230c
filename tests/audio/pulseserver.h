#pragma once
// A private PulseAudio server for one test process: its own runtime folder,
// a null sink whose monitor is the default input, and the sink for playing
// generated PCM into. This process and its children reach it through the
// pulse client file of the test's private configuration folder, written
// before any audio is opened; no sound card or microphone is involved.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PulseServer
{
public:
    PulseServer() = default;
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits (bounded) until it answers; false, with
    // the reason in `error`, when it cannot run here.
    bool start(QString* error);
    void stop();

    // Plays signed 16-bit mono 44100 Hz PCM into the sink; returns at once.
    bool play(const QByteArray& pcm);
    // Waits (bounded) until the playback ended.
    bool waitPlayed(int timeoutMs);
    QString serverAddress() const;

private:
    bool runTool(const QString& program, const QStringList& arguments, QString* output = nullptr);
    bool writeClientConfig(QString* error);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_player;
};
