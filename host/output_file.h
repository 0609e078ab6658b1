// Where camhost puts a file it writes (--output, --snapshot) without ever spoiling what was there.
// A regular file, or a new one, is written as a file of its own beside its target, in the same
// folder, named TARGET.camhost-PID.partial, and renamed into the target's place by Commit;
// Discard removes it, and whatever was at the target stays as it was, byte for byte. A FIFO, a
// device and standard output ("-") are written directly. A link is followed: the file it names is
// the target, and the link stays.
//
// Writes to a FIFO, a pipe or a device wait for their reader with poll, so a stop signal (its wake
// descriptor turning readable) ends the wait: a FIFO that waits for a reader to open it is given
// up at once; a write that waits for a reader to take bytes goes on only while the reader takes
// them, for at most kStopGraceMs after the stop, so the frame in flight still reaches a reader that
// is reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class COutputFile
{
  public:
    // How long, after a stop, a write still waits for a reader that takes bytes.
    static constexpr int kStopGraceMs = 500;

    COutputFile() = default;
    // Discards a file not committed.
    ~COutputFile();
    COutputFile(const COutputFile &) = delete;
    COutputFile &operator=(const COutputFile &) = delete;

    // Whether `path` can be written later, checked without touching it: "-", an existing FIFO or
    // device that takes writes, or a regular file (existing or new) in a folder that takes new
    // files and lets the file beside be renamed onto the path. An existing file nobody may write
    // (no write bit in its mode) is refused for every user, root included; so is one that cannot
    // be replaced: append-only, or another user's in a sticky folder (as /tmp). False with
    // `error` ("PATH: REASON").
    static bool CanOpen(const std::string &path, std::string *error);
    // The name a file written for `target` takes while it is written ("/d/x.y4m.camhost-PID.partial").
    static std::string PartialName(const std::string &target, int attempt = 0);

    // A stop: `flag` set and `wakeFd` readable (a signal handler writes to its other end).
    void SetStop(const std::atomic<bool> *flag, int wakeFd)
    {
        m_stopFlag = flag;
        m_wakeFd = wakeFd;
    }

    // Makes the file beside the target, or opens the FIFO, device or standard output; a FIFO with
    // no reader is waited on until one opens it or a stop comes (Interrupted()). False with
    // `error` ("PATH: cannot open: REASON").
    bool Open(const std::string &path, std::string *error);
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of `size`; false with errno set, or with Interrupted() when a stop ended a wait.
    bool Write(const void *data, size_t size);
    // A regular file (the one beside the target) is cut back to `bytes`; false with errno set.
    // Nothing is taken back from a FIFO, a pipe or a device.
    bool CutBack(uint64_t bytes);
    // Puts the file in place: flushed to the disk, closed and renamed onto the target. A direct
    // file is only closed. False with `error`: the file beside is removed when it could not be
    // flushed or closed (the target is as it was), and kept when only the rename failed (the error
    // names it).
    bool Commit(std::string *error);
    // Closes; the file beside the target is removed. The target is as it was.
    void Discard();

    // A stop ended a wait for the reader.
    bool Interrupted() const { return m_interrupted; }
    // Bytes went in before the stop (or the failure): a FIFO or a device keeps them.
    uint64_t Written() const { return m_written; }
    // Written where it goes, without a file beside it: a FIFO, a device or standard output.
    bool Direct() const { return m_direct; }
    // A FIFO (or a pipe as standard output).
    bool Fifo() const { return m_fifo; }
    // The file beside the target while it is written ("" for a direct one).
    const std::string &Partial() const { return m_partial; }

  private:
    bool OpenFifo(const std::string &target, std::string *error);
    // Waits until the descriptor takes bytes; false (Interrupted()) when a stop ended the wait.
    bool WaitWritable();
    bool Stopping() const { return m_stopFlag && m_stopFlag->load(); }

    int m_fd = -1;
    bool m_ownsFd = true; // false for standard output
    bool m_direct = false;
    bool m_fifo = false;
    bool m_waits = false;       // a FIFO, pipe, socket or character device: writes wait with poll
    bool m_nonblocking = false; // the descriptor answers EAGAIN instead of waiting
    std::string m_target;       // the file the partial one becomes
    std::string m_partial;
    const std::atomic<bool> *m_stopFlag = nullptr;
    int m_wakeFd = -1;
    bool m_interrupted = false;
    int64_t m_stopSeenNs = -1; // when a write first saw the stop
    uint64_t m_written = 0;
};
