// Everything of the drawing library in one include.
#pragma once

#include "drawing/CmColor.h"
#include "drawing/DbDatabase.h"
#include "drawing/DbObjectId.h"
#include "drawing/Ge.h"
#include "drawing/OdAlloc.h"
#include "drawing/OdError.h"
#include "drawing/OdString.h"
#include "drawing/ResBuf.h"
#include "drawing/RxDictionary.h"
#include "drawing/RxObject.h"
#include "drawing/SysVarInfo.h"
