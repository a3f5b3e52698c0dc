// Runtime-typed, reference-counted objects of the drawing library: class descriptors,
// the object base, smart pointers and the reference-counting implementation.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "drawing/DrawingExport.h"
#include "drawing/OdAlloc.h"
#include "drawing/OdString.h"

class OdRxObject;

// Class descriptor: a name and a parent, enough for kind-of tests and casts.
class DRAWING_API OdRxClass {
 public:
  OdRxClass(const OdChar* name, const OdRxClass* parent) : m_name(name), m_parent(parent) {}
  OdRxClass(const OdRxClass&) = delete;
  OdRxClass& operator=(const OdRxClass&) = delete;
  const OdChar* name() const { return m_name; }
  const OdRxClass* myParent() const { return m_parent; }
  bool isDerivedFrom(const OdRxClass* other) const;

 private:
  const OdChar* m_name;
  const OdRxClass* m_parent;
};

enum OdRxObjMod { kOdRxObjAttach };

namespace OdRx {
enum Ordering { kLessThan = -1, kEqual = 0, kGreaterThan = 1, kNotOrderable = 2 };
}

template <class T>
class OdSmartPtr;
using OdRxObjectPtr = OdSmartPtr<OdRxObject>;

// Base of every library object. The virtual operations keep this slot order:
// deleting destructor, queryX, x, isA, addRef, release, numRefs, clone, copyFrom,
// comparedTo, isEqualTo.
class DRAWING_API OdRxObject {
 public:
  OdRxObject() = default;
  OdRxObject(const OdRxObject&) = delete;
  OdRxObject& operator=(const OdRxObject&) = delete;

  virtual ~OdRxObject() = default;
  // Adds a reference and returns this when the object is of the class (or derived).
  virtual OdRxObject* queryX(const OdRxClass* cls) const;
  // As queryX, but raises OdError_NotThatKindOfClass instead of returning null.
  virtual OdRxObject* x(const OdRxClass* cls) const;
  virtual OdRxClass* isA() const;
  virtual long addRef() = 0;
  virtual long release() = 0;
  virtual long numRefs() const;
  virtual OdRxObjectPtr clone() const;
  virtual void copyFrom(const OdRxObject* other);
  virtual OdRx::Ordering comparedTo(const OdRxObject* other) const;
  virtual bool isEqualTo(const OdRxObject* other) const;

  static OdRxClass* desc();
  bool isKindOf(const OdRxClass* cls) const { return cls && isA()->isDerivedFrom(cls); }
};

// Raises OdError_NotThatKindOfClass(from, to); kept out of line so the template below
// does not need the error header.
[[noreturn]] DRAWING_API void odrxThrowNotThatKindOfClass(const OdRxClass* from,
                                                          const OdRxClass* to);

// Intrusive smart pointer. Building one from an object of another class casts through
// queryX: nothing stays nothing, a wrong class raises OdError_NotThatKindOfClass.
template <class T>
class OdSmartPtr {
 public:
  OdSmartPtr() = default;
  OdSmartPtr(std::nullptr_t) {}                                    // NOLINT
  OdSmartPtr(T* p) : m_p(p) { addRefIf(); }                        // NOLINT
  OdSmartPtr(const T* p) : m_p(const_cast<T*>(p)) { addRefIf(); }  // NOLINT
  OdSmartPtr(T* p, OdRxObjMod) : m_p(p) {}
  OdSmartPtr(const OdSmartPtr& other) : m_p(other.m_p) { addRefIf(); }
  OdSmartPtr(OdSmartPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }

  template <class U, std::enable_if_t<std::is_convertible<U*, T*>::value, int> = 0>
  OdSmartPtr(const OdSmartPtr<U>& other) : m_p(other.get()) {  // NOLINT
    addRefIf();
  }
  template <class U, std::enable_if_t<std::is_convertible<U*, T*>::value, int> = 0>
  OdSmartPtr(OdSmartPtr<U>&& other) : m_p(other.detach()) {}  // NOLINT

  // Cast from an object of a more general class.
  template <class U, std::enable_if_t<!std::is_convertible<U*, T*>::value &&
                                          std::is_base_of<OdRxObject, U>::value,
                                      int> = 0>
  OdSmartPtr(const OdSmartPtr<U>& other) {  // NOLINT
    castFrom(other.get());
  }
  template <class U, std::enable_if_t<!std::is_convertible<U*, T*>::value &&
                                          std::is_base_of<OdRxObject, U>::value,
                                      int> = 0>
  OdSmartPtr(const U* other) {  // NOLINT
    castFrom(other);
  }

  ~OdSmartPtr() { release(); }

  OdSmartPtr& operator=(const OdSmartPtr& other) {
    assign(other.m_p);
    return *this;
  }
  OdSmartPtr& operator=(OdSmartPtr&& other) noexcept {
    if (this != &other) {
      release();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }
  OdSmartPtr& operator=(T* p) {
    assign(p);
    return *this;
  }
  OdSmartPtr& operator=(std::nullptr_t) {
    release();
    return *this;
  }

  // Equal pointers change nothing; otherwise the held object is released first.
  void assign(T* p) {
    if (p == m_p) return;
    release();
    m_p = p;
    addRefIf();
  }
  void attach(T* p) {
    release();
    m_p = p;
  }
  T* detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void release() {
    if (m_p) {
      T* p = m_p;
      m_p = nullptr;
      p->release();
    }
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  bool isNull() const { return m_p == nullptr; }
  explicit operator bool() const { return m_p != nullptr; }
  friend bool operator==(const OdSmartPtr& a, const OdSmartPtr& b) { return a.m_p == b.m_p; }
  friend bool operator!=(const OdSmartPtr& a, const OdSmartPtr& b) { return a.m_p != b.m_p; }

 private:
  void addRefIf() {
    if (m_p) m_p->addRef();
  }
  void castFrom(const OdRxObject* obj) {
    if (!obj) return;
    OdRxObject* hit = obj->queryX(T::desc());
    if (!hit) odrxThrowNotThatKindOfClass(obj->isA(), T::desc());
    m_p = static_cast<T*>(hit);  // queryX added the reference we now hold
  }

  T* m_p = nullptr;
};

// Reference-counting implementation over a library class: an atomic count after the
// class's own fields, memory from odrxAlloc, destruction at the last release.
template <class T>
class OdRxObjectImpl final : public T {
 public:
  template <class... Args>
  explicit OdRxObjectImpl(Args&&... args) : T(std::forward<Args>(args)...) {}

  long addRef() override { return ++m_nRefCounter; }
  // The holder of the only reference needs no locked decrement: no other thread holds
  // one that it could add to or drop.
  long release() override {
    if (m_nRefCounter.load(std::memory_order_acquire) == 1) {
      delete this;
      return 0;
    }
    long left = --m_nRefCounter;
    if (left == 0) delete this;
    return left;
  }
  long numRefs() const override { return m_nRefCounter.load(); }

  static void* operator new(std::size_t size) {
    void* p = OdAllocDetail::allocate(size);
    if (!p) throw OdBadAlloc();
    return p;
  }
  static void operator delete(void* p) { OdAllocDetail::release(p); }

  // A new object with one reference, held by the returned pointer alone.
  template <class... Args>
  static OdSmartPtr<T> createObject(Args&&... args) {
    return OdSmartPtr<T>(new OdRxObjectImpl<T>(std::forward<Args>(args)...), kOdRxObjAttach);
  }

 private:
  std::atomic<long> m_nRefCounter{1};
};

// Class-descriptor members of a library class.
#define ODRX_DECLARE_MEMBERS(ClassName) \
 public:                                \
  static OdRxClass* desc();             \
  OdRxClass* isA() const override;

#define ODRX_DEFINE_MEMBERS(ClassName, ParentName)            \
  OdRxClass* ClassName::desc() {                              \
    static OdRxClass cls(L## #ClassName, ParentName::desc()); \
    return &cls;                                              \
  }                                                           \
  OdRxClass* ClassName::isA() const {                         \
    return ClassName::desc();                                 \
  }
