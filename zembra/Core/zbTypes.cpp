#include "zembra/Core/zbTypes.h"

#include "platform/classes/Lists.h"

namespace zb {

EAddObjectError::EAddObjectError(const std::string& className, const std::string& relationName,
                                 int32_t objectId, int32_t count)
    : vcl::Exception(vcl::Format("Нельзя добавить дочерний объект по связи \"%s\" в объект класса \"%s\" "
                                 "(id=%d).\rТекущее количество дочерних объектов %d.",
                                 {relationName, className, objectId, count})) {}

// ---- TOIDList ------------------------------------------------------------------

void TOIDList::Check(int32_t index) const {
  if (index < 0 || index >= Count()) vcl::RaiseListIndexError(index);
}

int32_t TOIDList::ObjectId(int32_t index) const {
  Check(index);
  return FObjectIdList[static_cast<size_t>(index)];
}

void TOIDList::SetObjectId(int32_t index, int32_t value) {
  Check(index);
  FObjectIdList[static_cast<size_t>(index)] = value;
}

int32_t TOIDList::RelationId(int32_t index) const {
  Check(index);
  return FRelationIdList[static_cast<size_t>(index)];
}

void TOIDList::SetRelationId(int32_t index, int32_t value) {
  Check(index);
  FRelationIdList[static_cast<size_t>(index)] = value;
}

int32_t TOIDList::AddObject(int32_t objectId, int32_t relationId) {
  if (!FDuplicates) {
    const int32_t at = IndexOf(objectId);
    if (at >= 0) return at;
  }
  FObjectIdList.push_back(objectId);
  FRelationIdList.push_back(relationId);
  return Count() - 1;
}

void TOIDList::Clear() {
  FObjectIdList.clear();
  FRelationIdList.clear();
}

void TOIDList::DeleteObject(int32_t index) {
  Check(index);
  FObjectIdList.erase(FObjectIdList.begin() + index);
  FRelationIdList.erase(FRelationIdList.begin() + index);
}

int32_t TOIDList::IndexOf(int32_t objectId) const {
  for (size_t i = 0; i < FObjectIdList.size(); ++i)
    if (FObjectIdList[i] == objectId) return static_cast<int32_t>(i);
  return -1;
}

void TOIDList::LoadFromDataSet(vcl::TDataSet& dataSet, vcl::TField* objectIdField,
                               vcl::TField* relationIdField) {
  Clear();
  dataSet.First();
  while (!dataSet.Eof()) {
    AddObject(objectIdField->AsInteger(), relationIdField ? relationIdField->AsInteger() : 0);
    dataSet.Next();
  }
}

// ---- TzbObjectRefList ----------------------------------------------------------

void TzbObjectRefList::Add(const std::string& className, int32_t objectId) {
  FObjects.push_back({className, objectId});
}

void TzbObjectRefList::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) vcl::RaiseListIndexError(index);
  FObjects.erase(FObjects.begin() + index);
}

TzbObjectRef TzbObjectRefList::GetObjects(int32_t index) const {
  if (index < 0 || index >= GetCount()) vcl::RaiseListIndexError(index);
  return FObjects[static_cast<size_t>(index)];
}

int32_t TzbObjectRefList::IndexOf(const std::string& className, int32_t objectId) const {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i].ClassName == className && FObjects[i].ObjectId == objectId)
      return static_cast<int32_t>(i);
  return -1;
}

// ---- TObjectData ---------------------------------------------------------------

void TObjectData::AddObject(const std::string& attribute, int32_t object) {
  FObjects.emplace_back(attribute, object);
}

int32_t TObjectData::GetObject(const std::string& attribute) {
  size_t at = FObjects.size();
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (vcl::SameText(FObjects[i].first, attribute)) {
      at = i;
      break;
    }
  if (at == FObjects.size()) throw vcl::Exception("Не задана ссылка для атрибута: " + attribute);
  const int32_t value = FObjects[at].second;
  FObjects.erase(FObjects.begin() + static_cast<std::ptrdiff_t>(at));
  const std::string prefix = attribute + ".";
  for (auto& [path, v] : FObjects)
    if (path.size() >= prefix.size() &&
        vcl::SameText(std::string_view(path).substr(0, prefix.size()), prefix))
      path.erase(0, prefix.size());
  return value;
}

}  // namespace zb
