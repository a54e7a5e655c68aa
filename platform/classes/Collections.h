// Collections: an owning list of items of one class, each item knowing its
// collection and its index. Collections are stored in the component text form
// as "<" item ... end ">" blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/classes/Components.h"

namespace vcl {

class TCollection;

enum class TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
  VCL_DECLARE_CLASS_INFO

 public:
  // Joins `collection` (when not null) as its last item.
  explicit TCollectionItem(TCollection* collection);
  // Leaves the collection.
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item into another collection (null: out of any); the item
  // becomes its last.
  void SetCollection(TCollection* value);
  int32_t Index() const;
  // Moves the item to `value` within its collection.
  void SetIndex(int32_t value);
  // A number unique within the collection, never reused.
  int32_t ID() const { return FID; }
  // The caption an editor shows; the class name by default.
  virtual std::string GetDisplayName() const { return ClassName(); }

 protected:
  // Tells the collection that the item changed (TCollection::Update).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int32_t FID = 0;
};

class TCollection : public TPersistent {
  VCL_DECLARE_CLASS_INFO

 public:
  // `itemClass` must make collection items (its class is constructible from a
  // TCollection*).
  explicit TCollection(const TClassInfo& itemClass);
  // Frees every item.
  ~TCollection() override;

  const TClassInfo& ItemClass() const { return *FItemClass; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int32_t index) const;
  // A new item of the item class, appended.
  TCollectionItem* Add();
  // A new item moved to `index`.
  TCollectionItem* Insert(int32_t index);
  void Delete(int32_t index);
  void Clear();
  // The item of that ID, or null.
  TCollectionItem* FindItemID(int32_t id) const;

  // Changes between BeginUpdate and the outermost EndUpdate call Update once.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  // Another collection: the items are replaced by new ones, each assigned from
  // the source's item of the same index (the item class's Assign decides what
  // is copied).
  void Assign(const TPersistent& source) override;

  // The object that holds the collection; null for a free-standing one.
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  // A change of `item` (null: of the whole collection); the base does nothing.
  virtual void Update(TCollectionItem* item);
  // An item was added, is being extracted or deleted; the base does nothing.
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void Changed();
  const TClassInfo* FItemClass;
  std::vector<TCollectionItem*> FItems;
  int32_t FNextID = 0;
  int32_t FUpdateCount = 0;
};

// A collection that names the object holding it.
class TOwnedCollection : public TCollection {
  VCL_DECLARE_CLASS_INFO

 public:
  TOwnedCollection(TPersistent* owner, const TClassInfo& itemClass) : TCollection(itemClass), FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace vcl
