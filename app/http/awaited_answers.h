// The answers of paid creating requests on their way, for the whole process.
//
// A request that creates a paid task (Request::creates_task) whose body has wholly left is on
// its way: the service may be making the task, and only its answer says which. A stop that
// comes then does not cut it (see app/http/http_client.h): its answer is awaited, up to
// AWAITED_ANSWER_BOUND after the stop, and handed to its caller as if no stop had come. The
// window shows how many answers it waits for and can stop waiting; the program's end waits for
// them within the same bound.
#pragma once

#include <chrono>
#include <memory>

namespace vantoro::http {

// How long an answer on its way is still awaited once a stop came.
inline constexpr std::chrono::seconds AWAITED_ANSWER_BOUND{30};

// Creating requests of this process whose body has wholly left and whose answer has not come.
int awaited_answers();

// Stops waiting for every answer on its way now: each of those exchanges ends within a quarter
// of a second with HttpCancelled, so its submission stays unconfirmed, named as after any
// answer that never came.
void stop_awaiting();

// Of those, the answers a stop came for and still waits for (the run's or a clip's stop, not
// given up), and giving up only those: an answer on its way that no stop waits for goes on (a
// clip not stopped).
int answers_awaited_after_stop();
void stop_awaiting_after_stop();

// Waits until no answer is on its way and each one that came was taken up by its caller (the
// thread that sent it began another exchange or ended, or a moment passed), or `limit` passed.
// True when nothing is left to wait for.
bool wait_for_awaited_answers(std::chrono::milliseconds limit);

// For the HTTP client: one creating request's answer on its way, counted while it lives.
class AnswerOnItsWay {
public:
    AnswerOnItsWay();
    ~AnswerOnItsWay();
    AnswerOnItsWay(const AnswerOnItsWay&) = delete;
    AnswerOnItsWay& operator=(const AnswerOnItsWay&) = delete;

    // stop_awaiting was called since it began.
    bool given_up() const noexcept;
    // A stop came while the answer is on its way: it is awaited for that stop.
    void stop_came();
    // The answer came: no longer on its way; held for the calling thread until it begins its
    // next exchange (its caller has then recorded what the answer says) or ends.
    void answered();

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
};

// For the HTTP client, as an exchange begins: the calling thread's answer that came before is
// taken up.
void answer_taken_up();

}  // namespace vantoro::http
