// A backend's services for tests: everything the backend says is recorded,
// the questions are answered as the test set them, deferred calls wait for
// run_deferred().
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "session/services.h"

// A test sets the verdicts, backlog and answers first, then reads the vectors and counters, which
// are never cleared here, so a reused object keeps adding to them.
class FakeServices : public BackendServices {
  public:
    size_t received(bool is_stderr, std::string_view data) override {
        (is_stderr ? stderr_text : output).append(data);
        received_calls++;
        // The backlog is whatever the test last set; it does not grow with the data received.
        return backlog;
    }
    void event(std::string_view line) override { events.emplace_back(line); }
    void session_up() override { ups++; }
    void fatal(std::string_view message) override { fatals.emplace_back(message); }
    Verdict verify_host_key(const HostKeyInfo &key) override {
        // Key type and key text are joined by one space into a single string, so a test compares
        // one entry per question.
        host_keys.push_back(std::string(key.keytype) + " " + std::string(key.keystr));
        return host_key_verdict;
    }
    Verdict accept_weak_cipher(std::string_view cipher, CipherDirection) override {
        weak_ciphers.emplace_back(cipher);
        return weak_cipher_verdict;
    }
    PromptStatus prompt(const PromptRequest &request, SecretString *answer, std::function<void()> wake) override {
        prompts.push_back(request.text);
        prompt_requests.push_back(request);
        // With no answer left, this flag decides between an immediate refusal and leaving the
        // prompt pending. The request is already recorded by then in both cases.
        if (answers.empty() && refuse_when_out)
            return PromptStatus::Refused;
        if (answers.empty()) {
            // Only the latest callback is kept, and nothing in this class calls it: the test adds
            // to answers and then invokes wake_prompt itself. A prompt that is asked again after
            // waking is recorded a second time.
            wake_prompt = std::move(wake);
            return PromptStatus::Pending;
        }
        answer->assign(answers.front());
        answers.pop_front();
        return PromptStatus::Answered;
    }
    void warn_old_key_file() override { old_key_file_warnings++; }
    void specials_changed() override { specials_changes++; }
    void local_modes_changed() override { mode_changes++; }
    void defer(std::function<void()> fn) override { deferred.push_back(std::move(fn)); }

    void run_deferred() {
        while (!deferred.empty()) {
            // The function is moved out and popped before it runs, so it may call defer() itself.
            // Work added that way runs in this same loop, after what was already queued; the loop
            // ends only once nothing more is deferred.
            auto fn = std::move(deferred.front());
            deferred.pop_front();
            fn();
        }
    }
    // Matches a substring of any recorded event, so "open" finds "session opened"; with no events
    // the result is false even for an empty needle.
    bool has_event(std::string_view needle) const {
        for (const std::string &e : events)
            if (e.find(needle) != std::string::npos)
                return true;
        return false;
    }

    std::string output, stderr_text;
    int received_calls = 0;
    size_t backlog = 0;
    std::vector<std::string> events, fatals, host_keys, weak_ciphers, prompts;
    Verdict host_key_verdict = Verdict::Continue;
    Verdict weak_cipher_verdict = Verdict::Continue;
    std::deque<std::string> answers;
    std::vector<PromptRequest> prompt_requests;
    bool refuse_when_out = false;  // as a used "-pw" password does
    std::function<void()> wake_prompt;
    int specials_changes = 0, mode_changes = 0, old_key_file_warnings = 0;
    int ups = 0;  // session_up calls
    std::deque<std::function<void()>> deferred;
};
