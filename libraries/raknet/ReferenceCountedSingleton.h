#pragma once
// A process-wide instance that exists while someone holds a reference: the
// first AddReference creates it, the last RemoveReference deletes it.
// Not locked; references are taken and dropped by one thread at a time.

namespace RakNet {

template <class T>
class ReferenceCountedSingleton {
 public:
  static T* Instance() { return instance; }
  static void AddReference() {
    if (++referenceCount == 1) instance = new T();
  }
  // Without a reference this does nothing.
  static void RemoveReference() {
    if (referenceCount == 0) return;
    if (--referenceCount == 0) {
      delete instance;
      instance = nullptr;
    }
  }

 private:
  static inline T* instance = nullptr;
  static inline int referenceCount = 0;
};

}  // namespace RakNet
