// property: a member object that reads like a data member but calls a getter
// of the object that holds it.
//
//   class CZQBoot {
//    public:
//     CZQBoot() { Version.setContainer(this); Version.getter(&CZQBoot::GetVersion); }
//     uint32_t GetVersion() const;
//     property<CZQBoot, uint32_t, 1> Version;
//   };
//   uint32_t v = boot.Version;  // calls boot.GetVersion()
//
// Only the read-only form (nPropType 1) exists; the setter binding is kept so
// the fields read m_cObject, setter, getter, and is never set.
//
// A property points back at its container, so the container binds every
// property in its constructor and must be neither copied nor moved.
#ifndef LDRFORGE_LOADER_PROPERTY_H_
#define LDRFORGE_LOADER_PROPERTY_H_

#include <cassert>
#include <cstddef>

template <class Container, class ValueType, int nPropType>
class property {
 public:
  void setContainer(Container* cObject) { m_cObject = cObject; }
  void setter(void (Container::*pSet)(ValueType value)) { Set = pSet; }
  void getter(ValueType (Container::*pGet)() const) { Get = pGet; }

  operator ValueType() const {
    static_assert(nPropType == 1, "only read-only properties can be read");
    // An unbound property is a programming error, not an input error.
    assert(m_cObject != NULL);
    assert(Get != NULL);
    return (m_cObject->*Get)();
  }

  Container* m_cObject = nullptr;
  void (Container::*Set)(ValueType value) = nullptr;
  ValueType (Container::*Get)() const = nullptr;
};

#endif  // LDRFORGE_LOADER_PROPERTY_H_
