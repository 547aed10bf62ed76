#include "worker.h"

Worker::Worker(JobRunner r) : runner(std::move(r)) {}
Worker::~Worker() = default;
void Worker::submit(Job) {}
bool Worker::takeResult(Result&) {
    return false;
}
void Worker::loop() {}
