// Column names and separators shared by the whole object library.
#pragma once

namespace zb {

// Key column (autoincrement) of every class table.
inline constexpr const char* ObjectIdField = "ObjectId";
// Id of the most derived class of the object a row belongs to.
inline constexpr const char* ClassIdField = "ClassId";
// In an ancestor's row: the ObjectId of the row in the next derived class's table.
inline constexpr const char* ChildIdField = "ChildId";
// Owner of a composed child row; owner column of a relation link table.
inline constexpr const char* OwnerIdField = "OwnerId";
// Id of the relation that links a row.
inline constexpr const char* RelationIdField = "RelationId";
// Key column (autoincrement) of a relation link table.
inline constexpr const char* RelationInstanceIdField = "Id";
// Between the parts of an attribute path.
inline constexpr const char* NameSeparator = ".";
// Between namespace and class name in a full class name.
inline constexpr const char* NameSpaceSeparator = "::";

// Palette pages of the library's components in a design environment.
inline constexpr const char* cpZembraMain = "Zembra";
inline constexpr const char* cpZembraMisc = "Zembra Misc";
inline constexpr const char* cpZembraAddOn = "Zembra AddOn";

}  // namespace zb
