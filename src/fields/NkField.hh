#ifndef NK_FIELD_HH
#define NK_FIELD_HH

// Room that a caller provides for one field value.  Magnetic components go
// to slots 0-2, electric ones to 3-5; the gravity field writes its
// acceleration to 0-2.  A field writes only the slots of its kind.
constexpr int kMaxFieldComponents = 16;

// Anything that reports a field value at a point.  The point array is
// (x, y, z, t): mm and ns, the time being the laboratory time of flight.
// Values are in the units of host/NkTypes.hh.
class NkField {
 public:
  explicit NkField(bool gravityActing = false) : fGravityFlag(gravityActing) {}
  NkField(const NkField&) = default;

  virtual void GetFieldValue(const double point[4], double* field) const = 0;
  virtual ~NkField();
  virtual bool DoesFieldChangeEnergy() const = 0;

  bool HasGravity() const { return fGravityFlag; }

 protected:
  // The gravity flag describes the kind of field and is never assigned.
  NkField& operator=(const NkField&) { return *this; }

 private:
  bool fGravityFlag;
};

#endif
