#pragma once
// COM set up on the calling thread for the time of one call into the shell
// or the task bar: a single-threaded apartment, or whatever the thread has.
namespace vesk::windows {

class ThreadApartment {
 public:
  // Throws OsError when ole32 cannot be reached (always off Windows).
  ThreadApartment();
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;
  ~ThreadApartment();

 private:
  bool owned_ = false;
};

}  // namespace vesk::windows
