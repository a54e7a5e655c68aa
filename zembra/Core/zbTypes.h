// Shared types of the object library: the object id, the exceptions of the
// object layer, the id lists and the holder of one table's definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/SysUtils.h"

namespace zb {

class TModelObject;

// An object id: the value of an ObjectId column. 0 stands for no object.
using TOID = int32_t;

// Deleting an object that other objects refer to was refused. Carries the class
// and the id so that the delete-error event can name them.
class EDeleteObjectError : public vcl::Exception {
 public:
  EDeleteObjectError(std::string message, TModelObject* modelObject, int32_t objectId)
      : vcl::Exception(std::move(message)), ModelObject(modelObject), ObjectId(objectId) {}
  TModelObject* ModelObject;
  int32_t ObjectId;
};

// A child beyond a relation's maximum count.
class EAddObjectError : public vcl::Exception {
 public:
  EAddObjectError(const std::string& className, const std::string& relationName, int32_t objectId,
                  int32_t count);
};

VCL_EXCEPTION_CLASS(EModelNotFound, vcl::Exception);
VCL_EXCEPTION_CLASS(EObjectNotFound, vcl::Exception);
VCL_EXCEPTION_CLASS(EUnAssignedReference, vcl::Exception);
// Declared for applications; the library never raises it.
VCL_EXCEPTION_CLASS(EInvalidObject, vcl::Exception);

// Object ids with a parallel list of relation row ids; both lists always have
// the same length. Without duplicates an id is kept once.
class TOIDList {
 public:
  explicit TOIDList(bool duplicates = false) : FDuplicates(duplicates) {}

  bool Duplicates() const { return FDuplicates; }
  int32_t Count() const { return static_cast<int32_t>(FObjectIdList.size()); }
  int32_t ObjectId(int32_t index) const;
  void SetObjectId(int32_t index, int32_t value);
  int32_t RelationId(int32_t index) const;
  void SetRelationId(int32_t index, int32_t value);

  // The index of the pair; without duplicates an id already present is not added
  // again and its first index is returned.
  int32_t AddObject(int32_t objectId, int32_t relationId);
  int32_t Add(int32_t objectId) { return AddObject(objectId, 0); }
  void Clear();
  void DeleteObject(int32_t index);
  // The first index of the id, or -1.
  int32_t IndexOf(int32_t objectId) const;
  // Clears, then adds the integer values of the two fields of every row from the
  // first to the end (relation ids 0 without a relation field).
  void LoadFromDataSet(vcl::TDataSet& dataSet, vcl::TField* objectIdField, vcl::TField* relationIdField);

 private:
  void Check(int32_t index) const;
  bool FDuplicates;
  std::vector<int32_t> FObjectIdList;
  std::vector<int32_t> FRelationIdList;
};

struct TzbObjectRef {
  std::string ClassName;  // full class name
  int32_t ObjectId = 0;
};

// Pairs of a full class name and an object id, in the order added.
class TzbObjectRefList {
 public:
  void Add(const std::string& className, int32_t objectId);
  void Delete(int32_t index);
  int32_t GetCount() const { return static_cast<int32_t>(FObjects.size()); }
  int32_t Count() const { return GetCount(); }
  TzbObjectRef GetObjects(int32_t index) const;
  TzbObjectRef Objects(int32_t index) const { return GetObjects(index); }
  // The first pair with exactly this class name (case counts) and id, or -1.
  int32_t IndexOf(const std::string& className, int32_t objectId) const;

 private:
  std::vector<TzbObjectRef> FObjects;
};

// Attribute paths with an integer value each, taken out one by one.
class TObjectData {
 public:
  void AddObject(const std::string& attribute, int32_t object);
  // The value under Attribute (looked up without regard to case), which is
  // removed; every remaining path that begins with Attribute + "." (compared
  // the same way) loses that segment. Raises "Не задана ссылка для атрибута: " + Attribute when absent.
  int32_t GetObject(const std::string& attribute);
  int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
  const std::string& Path(int32_t index) const { return FObjects.at(static_cast<size_t>(index)).first; }

 private:
  std::vector<std::pair<std::string, int32_t>> FObjects;
};

// The field and index definitions of one table to create. They belong to no
// data set.
class TTableDefs {
 public:
  TTableDefs() : FFieldDefs(nullptr), FIndexDefs(nullptr) {}
  vcl::TFieldDefs& FieldDefs() { return FFieldDefs; }
  vcl::TFieldDefs& GetFieldDefs() { return FFieldDefs; }
  vcl::TIndexDefs& IndexDefs() { return FIndexDefs; }

 private:
  vcl::TFieldDefs FFieldDefs;
  vcl::TIndexDefs FIndexDefs;
};

}  // namespace zb
