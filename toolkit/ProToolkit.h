/* Declarations of the host toolkit calls that the plug-in makes.
 *
 * Creo's own toolkit is not available on the build machines, so these are our
 * own declarations, written from what the plug-in needs of the host. Every
 * call returns a ProError status: PRO_TK_NO_ERROR (0) on success,
 * PRO_TK_USER_ABORT (-3) when the user cancelled, PRO_TK_CONTINUE (-7) from a
 * visit filter to skip an item, any other value for a failure.
 *
 * Linking: the calls are implemented by the host. Here that is the in-memory
 * host session (library toolkit_host, HostSession.h), linked into the host
 * program and into test executables with its symbols exported, so the
 * plug-in's shared library resolves them at load time (on Windows through
 * the host program's import library). The plug-in includes only this
 * header.
 *
 * Start-up: the host calls user_initialize_plus / user_terminate_plus in the
 * plug-in library. Those two come from the client library (ClientLibrary.c
 * in this folder, CMake object library toolkit_client, compiled into the
 * plug-in) and call the plug-in's initialize_plugin / terminate_plugin.
 *
 * Memory: arrays (ProArray) and records handed out are the caller's to
 * release with the matching free call; the session reports anything never
 * released. Records that a getter only lends (noted below) stay the host's.
 *
 * Fixed buffers: out-parameters typed ProName, ProLine and ProPath are
 * buffers of PRO_NAME_SIZE, PRO_LINE_SIZE and PRO_PATH_SIZE wide characters.
 * Names and lines that do not fit are cut; paths that do not fit are refused
 * with PRO_TK_LINE_TOO_LONG and an empty result, since a cut path names
 * another file.
 */
#ifndef PROTOOLKIT_H
#define PROTOOLKIT_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host exports every toolkit call. On Windows the host program's
 * toolkit is built with PRO_TK_HOST, which puts exactly these calls in its
 * export table and import library; a plug-in DLL links that import library. */
#if defined(_WIN32) && defined(PRO_TK_HOST)
#define PRO_TK_CALL __declspec(dllexport)
#else
#define PRO_TK_CALL
#endif

/* ---- statuses ----------------------------------------------------------- */

typedef int ProError;

#define PRO_TK_NO_ERROR 0
#define PRO_TK_GENERAL_ERROR -1
#define PRO_TK_BAD_INPUTS -2
#define PRO_TK_USER_ABORT -3
#define PRO_TK_E_NOT_FOUND -4
#define PRO_TK_E_FOUND -5
#define PRO_TK_LINE_TOO_LONG -6
#define PRO_TK_CONTINUE -7
#define PRO_TK_BAD_CONTEXT -8
#define PRO_TK_NOT_IMPLEMENTED -9

typedef int ProBoolean;
#define PRO_B_FALSE 0
#define PRO_B_TRUE 1

/* ---- sizes and basic types ---------------------------------------------- */

#define PRO_NAME_SIZE 32  /* 31 characters and the terminator */
#define PRO_LINE_SIZE 81  /* 80 characters and the terminator */
#define PRO_PATH_SIZE 260 /* 259 characters and the terminator */
#define PRO_MAX_ASSEM_LEVEL 25

typedef wchar_t ProName[PRO_NAME_SIZE];
typedef wchar_t ProLine[PRO_LINE_SIZE];
typedef wchar_t ProPath[PRO_PATH_SIZE];
typedef char ProCharPath[PRO_PATH_SIZE];

typedef double Pro3dPnt[3];
typedef double ProVector[3];
typedef double Pro2dPnt[2];
typedef double ProUvParam[2];
typedef int ProTriangle[3];
/* Row-vector convention: a point p maps to p * M; translation in row 3. */
typedef double ProMatrix[4][4];
/* Two opposite corners of an axis-aligned box. */
typedef double ProOutline[2][3];

typedef void* ProAppData;
/* Expandable array: a pointer to its first element. */
typedef void* ProArray;

/* ---- arrays and strings -------------------------------------------------- */

PRO_TK_CALL ProError ProArrayAlloc(int n_objs, int obj_size, int reallocation_size,
                                   ProArray* p_array);
/* Releases the array and sets *p_array to NULL. */
PRO_TK_CALL ProError ProArrayFree(ProArray* p_array);
PRO_TK_CALL ProError ProArraySizeGet(ProArray array, int* size);
/* Releases an array of n narrow strings handed out by the host. */
PRO_TK_CALL ProError ProStringarrayFree(char** array, int n);
/* Releases a wide string handed out by the host. */
PRO_TK_CALL ProError ProWstringFree(wchar_t* string);

/* Wide-to-narrow and narrow-to-wide conversion of the client library. The
 * narrow side is the ANSI code page (Windows-1252 here). At most size - 1
 * characters are written, always terminated; a text that does not fit is
 * cut on a character boundary. Both return the destination, or NULL on bad
 * arguments. */
PRO_TK_CALL char* ProWstringToString(char* narrow, const wchar_t* wide, int size);
PRO_TK_CALL wchar_t* ProStringToWstring(wchar_t* wide, const char* narrow, int size);

/* ---- models --------------------------------------------------------------- */

typedef struct ProMdlHandle* ProMdl;
typedef ProMdl ProSolid;
typedef ProMdl ProPart;
typedef ProMdl ProAssembly;

typedef int ProMdlType;
#define PRO_MDL_UNUSED 0
#define PRO_MDL_ASSEMBLY 1
#define PRO_MDL_PART 2

typedef int ProMode;
#define PRO_MODE_UNUSED 0
#define PRO_MODE_PART 1
#define PRO_MODE_PART_SHEETMETAL 2
#define PRO_MODE_ASSEMBLY 5

/* Item types of model items; also the layer item types. */
typedef int ProType;
#define PRO_TYPE_UNUSED 0
#define PRO_TYPE_ASSEMBLY 1
#define PRO_TYPE_PART 2
#define PRO_TYPE_FEATURE 3
#define PRO_TYPE_SURFACE 5
#define PRO_TYPE_EDGE 6
#define PRO_TYPE_LAYER 10
#define PRO_TYPE_SIMPREP 20
#define PRO_TYPE_QUILT 57

typedef struct {
  ProType type;
  int id;
  ProMdl owner;
} ProModelitem;
typedef ProModelitem ProFeature;
typedef ProModelitem ProAsmcomp;
typedef ProModelitem ProGeomitem;

PRO_TK_CALL ProError ProMdlCurrentGet(ProMdl* model);
/* Name without extension, cut to PRO_NAME_SIZE - 1 characters. */
PRO_TK_CALL ProError ProMdlNameGet(ProMdl model, ProName name);
PRO_TK_CALL ProError ProMdlTypeGet(ProMdl model, ProMdlType* type);
PRO_TK_CALL ProError ProModeCurrentGet(ProMode* mode);
PRO_TK_CALL ProError ProMdlToModelitem(ProMdl model, ProModelitem* item);
PRO_TK_CALL ProError ProModelitemIsHidden(ProModelitem* item, ProBoolean* hidden);

/* Version stamps: a stamp changes whenever its model is edited. A stamp is
 * handed out by ProMdlVerstampGet and released with ProVerstampFree. */
typedef struct ProVerstampHandle* ProVerstamp;
PRO_TK_CALL ProError ProMdlVerstampGet(ProMdl model, ProVerstamp* stamp);
/* Returns PRO_B_TRUE when both stamps are of the same model edit. */
PRO_TK_CALL ProBoolean ProVerstampEqual(ProVerstamp a, ProVerstamp b);
PRO_TK_CALL ProError ProVerstampFree(ProVerstamp* stamp);

/* ---- units and views ------------------------------------------------------ */

typedef struct {
  ProMdl owner;
  ProName name;
} ProUnitsystem;

typedef struct {
  ProMdl owner;
  ProName name; /* "mm", "in", ... */
} ProUnititem;

typedef int ProUnitType;
#define PRO_UNITTYPE_LENGTH 0

PRO_TK_CALL ProError ProMdlPrincipalunitsystemGet(ProMdl model, ProUnitsystem* system);
PRO_TK_CALL ProError ProUnitsystemUnitGet(ProUnitsystem* system, ProUnitType type,
                                          ProUnititem* unit);

typedef struct ProViewHandle* ProView;
/* view NULL: the current view. */
PRO_TK_CALL ProError ProViewMatrixGet(ProMdl model, ProView view, ProMatrix matrix);
/* Saved views: *names (and *alt_names when asked) are ProArrays of ProLine,
 * released with ProArrayFree. alt_names may be NULL. */
PRO_TK_CALL ProError ProViewNamesGet(ProMdl model, ProLine** names, ProLine** alt_names,
                                     int* count);
PRO_TK_CALL ProError ProViewNameToView(ProMdl model, const wchar_t* name, ProView* view);

/* ---- assembly components and paths --------------------------------------- */

typedef int ProIdTable[PRO_MAX_ASSEM_LEVEL];

typedef struct {
  ProMdl owner;
  ProIdTable ids; /* component feature ids, outermost first */
  int id_count;   /* 0 to PRO_MAX_ASSEM_LEVEL */
} ProAsmcomppath;

/* Fails when count is outside 0..25 or the ids do not lead through the
 * owner's components. */
PRO_TK_CALL ProError ProAsmcomppathInit(ProMdl owner, const int* ids, int count,
                                        ProAsmcomppath* path);
/* bottom_up true: component to owner; false: owner to component. */
PRO_TK_CALL ProError ProAsmcomppathTrfGet(ProAsmcomppath* path, ProBoolean bottom_up,
                                          ProMatrix transform);
/* Non-zero when the feature is no component or its model is missing. */
PRO_TK_CALL ProError ProAsmcompMdlGet(ProAsmcomp* component, ProMdl* model);

/* ---- features -------------------------------------------------------------- */

typedef int ProFeattype;
#define PRO_FEAT_COMPONENT 1000

typedef int ProFeatStatus;
#define PRO_FEAT_ACTIVE 0
#define PRO_FEAT_SUPPRESSED 1
#define PRO_FEAT_INACTIVE 2

typedef ProError (*ProFeatureVisitAction)(ProFeature* feature, ProError status, ProAppData data);
typedef ProError (*ProFeatureFilterAction)(ProFeature* feature, ProAppData data);

/* Visits: for each item the filter (when given) decides: 0 visit,
 * PRO_TK_CONTINUE skip, anything else stops the visit. An action's non-zero
 * result stops the visit too, and the visit returns that status. */
PRO_TK_CALL ProError ProSolidFeatVisit(ProSolid solid, ProFeatureVisitAction action,
                                       ProFeatureFilterAction filter, ProAppData data);
PRO_TK_CALL ProError ProFeatureTypeGet(ProFeature* feature, ProFeattype* type);
PRO_TK_CALL ProError ProFeatureStatusGet(ProFeature* feature, ProFeatStatus* status);

/* ---- layers ----------------------------------------------------------------- */

typedef ProModelitem ProLayer;
typedef ProModelitem ProLayerItem;

/* Layer item status */
#define PRO_LAYER_ITEM_HIDDEN 0
#define PRO_LAYER_ITEM_NORMAL 1

/* Layer display status */
typedef int ProLayerDisplay;
#define PRO_LAYER_DISPLAY_DEFAULT -1
#define PRO_LAYER_DISPLAY_NORMAL 1
#define PRO_LAYER_DISPLAY_BLANK 2
#define PRO_LAYER_DISPLAY_HIDDEN 3

/* type: PRO_TYPE_FEATURE (3) or PRO_TYPE_QUILT (57). */
PRO_TK_CALL ProError ProLayerItemInit(ProType type, int id, ProMdl owner, ProLayerItem* item);
/* layer NULL: the item's own status over all layers. */
PRO_TK_CALL ProError ProLayeritemStatusGet(ProLayerItem* item, ProLayer* layer, int* status);
/* *layers: ProArray of ProLayer, released with ProArrayFree. model may be
 * NULL (the item's owner). */
PRO_TK_CALL ProError ProLayeritemLayersGet(ProMdl model, ProLayerItem* item, ProLayer** layers);
PRO_TK_CALL ProError ProLayerDisplaystatusGet(ProLayer* layer, ProLayerDisplay* status);

/* ---- simplified representations ------------------------------------------ */

typedef ProModelitem ProSimprep; /* id -1: the master representation */

#define PRO_SIMPREP_INVERSE 1
#define PRO_SIMPREP_INCLUDE 2
#define PRO_SIMPREP_EXCLUDE 3

typedef struct {
  int type; /* action kind: PRO_SIMPREP_INVERSE, _INCLUDE, _EXCLUDE, ... */
  unsigned char details[132];
} ProSimprepAction; /* 136 bytes */

typedef struct {
  ProIdTable ids;
  int id_count; /* -1: the item names no component */
  ProSimprepAction action;
} ProSimprepitem;

typedef struct {
  ProName name;
  int default_action;
  ProSimprepitem* items; /* ProArray owned by the record */
} ProSimprepdata;

typedef ProError (*ProSimprepVisitAction)(ProSimprep* simprep, ProError status, ProAppData data);
typedef ProError (*ProSimprepFilterAction)(ProSimprep* simprep, ProAppData data);
typedef ProError (*ProSimprepitemVisitAction)(ProSimprepitem* item, ProError status,
                                              ProAppData data);
typedef ProError (*ProSimprepitemFilterAction)(ProSimprepitem* item, ProAppData data);

PRO_TK_CALL ProError ProSolidSimprepVisit(ProSolid solid, ProSimprepFilterAction filter,
                                          ProSimprepVisitAction action, ProAppData data);
/* Lets the user choose; PRO_TK_USER_ABORT when cancelled. */
PRO_TK_CALL ProError ProSimprepSelect(ProSolid solid, ProSimprep* simprep);
PRO_TK_CALL ProError ProSimprepdataGet(ProSimprep* simprep, ProSimprepdata** data);
PRO_TK_CALL ProError ProSimprepdataFree(ProSimprepdata** data);
/* Visits the items of a representation's data. */
PRO_TK_CALL ProError ProSimprepdataitemsVisit(ProSimprepdata* data,
                                              ProSimprepitemFilterAction filter,
                                              ProSimprepitemVisitAction action,
                                              ProAppData app_data);

/* ---- selection --------------------------------------------------------------- */

typedef struct ProSelectionHandle* ProSelection;

/* Lets the user pick. The array of picks stays the host's (valid until the
 * next ProSelect). sel_functions, environment and app_action are not used
 * and may be NULL. */
PRO_TK_CALL ProError ProSelect(const char* option, int max_count, ProSelection* preselected,
                               void* sel_functions, void* environment, void* app_action,
                               ProSelection** picks, int* n_picks);
PRO_TK_CALL ProError ProSelectionAsmcomppathGet(ProSelection selection, ProAsmcomppath* path);

/* ---- geometry: surfaces, quilts, outlines ----------------------------------- */

typedef struct ProSurfaceHandle* ProSurface;
typedef struct ProQuiltHandle* ProQuilt;
typedef struct ProContourHandle* ProContour;
typedef struct ProEdgeHandle* ProEdge;

typedef ProError (*ProSurfaceVisitAction)(ProSurface surface, ProError status, ProAppData data);
typedef ProError (*ProSurfaceFilterAction)(ProSurface surface, ProAppData data);
typedef ProError (*ProQuiltVisitAction)(ProQuilt quilt, ProError status, ProAppData data);
typedef ProError (*ProQuiltFilterAction)(ProQuilt quilt, ProAppData data);
typedef ProError (*ProContourVisitAction)(ProContour contour, ProError status, ProAppData data);
typedef ProError (*ProContourFilterAction)(ProContour contour, ProAppData data);
typedef ProError (*ProEdgeVisitAction)(ProEdge edge, ProError status, ProAppData data);
typedef ProError (*ProEdgeFilterAction)(ProEdge edge, ProAppData data);

/* Surfaces that belong to a quilt are visited through the quilt; the solid's
 * visit may reach some of them too. */
PRO_TK_CALL ProError ProSolidSurfaceVisit(ProSolid solid, ProSurfaceVisitAction action,
                                          ProSurfaceFilterAction filter, ProAppData data);
PRO_TK_CALL ProError ProSolidQuiltVisit(ProSolid solid, ProQuiltVisitAction action,
                                        ProQuiltFilterAction filter, ProAppData data);
PRO_TK_CALL ProError ProQuiltSurfaceVisit(ProQuilt quilt, ProSurfaceVisitAction action,
                                          ProSurfaceFilterAction filter, ProAppData data);
PRO_TK_CALL ProError ProSurfaceIdGet(ProSurface surface, int* id);
PRO_TK_CALL ProError ProSurfaceToGeomitem(ProSolid solid, ProSurface surface, ProGeomitem* item);
PRO_TK_CALL ProError ProQuiltToGeomitem(ProSolid solid, ProQuilt quilt, ProGeomitem* item);
PRO_TK_CALL ProError ProQuiltIdGet(ProQuilt quilt, int* id);
PRO_TK_CALL ProError ProQuiltIsBackupgeometry(ProQuilt quilt, ProBoolean* is_backup);
PRO_TK_CALL ProError ProGeomitemFeatureGet(ProGeomitem* item, ProFeature* feature);
PRO_TK_CALL ProError ProGeomitemIsInactive(ProGeomitem* item, ProBoolean* inactive);
PRO_TK_CALL ProError ProSolidOutlineGet(ProSolid solid, ProOutline outline);

/* Contours of a surface and edges of a contour. */
typedef int ProContourTraversal;
#define PRO_CONTOUR_TRAV_INTERNAL -1
#define PRO_CONTOUR_TRAV_NONE 0
#define PRO_CONTOUR_TRAV_EXTERNAL 1

PRO_TK_CALL ProError ProSurfaceContourVisit(ProSurface surface, ProContourVisitAction action,
                                            ProContourFilterAction filter, ProAppData data);
PRO_TK_CALL ProError ProContourEdgeVisit(ProSurface surface, ProContour contour,
                                         ProEdgeVisitAction action, ProEdgeFilterAction filter,
                                         ProAppData data);
PRO_TK_CALL ProError ProContourTraversalGet(ProContour contour, ProContourTraversal* traversal);
PRO_TK_CALL ProError ProEdgeIdGet(ProEdge edge, int* id);

/* ---- facets ------------------------------------------------------------------ */

typedef struct ProFacetsetHandle* ProFacetset;
typedef struct ProFacetHandle* ProFacet;
typedef struct ProFacetvertexHandle* ProFacetvertex;

typedef ProError (*ProFacetsetVisitAction)(ProFacetset set, ProError status, ProAppData data);
typedef ProError (*ProFacetsetFilterAction)(ProFacetset set, ProAppData data);
typedef ProError (*ProFacetVisitAction)(ProFacet facet, ProError status, ProAppData data);
typedef ProError (*ProFacetFilterAction)(ProFacet facet, ProAppData data);

PRO_TK_CALL ProError ProSolidFacetsetVisit(ProSolid solid, ProFacetsetVisitAction action,
                                           ProFacetsetFilterAction filter, ProAppData data);
PRO_TK_CALL ProError ProFacetsetFacetVisit(ProFacetset set, ProFacetVisitAction action,
                                           ProFacetFilterAction filter, ProAppData data);
/* *vertices: ProArray of the facet's vertex handles (three for a whole
 * facet), released with ProFacetverticesFree. */
PRO_TK_CALL ProError ProFacetVerticesGet(ProFacet facet, ProFacetvertex** vertices);
PRO_TK_CALL ProError ProFacetverticesFree(ProFacetvertex* vertices);
PRO_TK_CALL ProError ProFacetNormalGet(ProFacet facet, ProVector normal);
PRO_TK_CALL ProError ProFacetvertexPointGet(ProFacetvertex vertex, Pro3dPnt point);

/* ---- tessellation ------------------------------------------------------------- */

typedef struct ProTessInputHandle* ProSurfaceTessellationInput;
typedef struct ProTessellationHandle* ProTessellation;

typedef int ProSurfaceTessellationProjection;
#define PRO_SRFTESS_NO_PROJECTION 0

PRO_TK_CALL ProError ProSurfacetessellationinputAlloc(ProSurfaceTessellationInput* input);
PRO_TK_CALL ProError ProSurfacetessellationinputFree(ProSurfaceTessellationInput input);
/* Any value is stored; the tessellation refuses heights that are not > 0. */
PRO_TK_CALL ProError ProSurfacetessellationinputChordheightSet(ProSurfaceTessellationInput input,
                                                               double chord_height);
/* params: projection parameters, NULL for PRO_SRFTESS_NO_PROJECTION. */
PRO_TK_CALL ProError ProSurfacetessellationinputUvprojectionSet(
    ProSurfaceTessellationInput input, ProSurfaceTessellationProjection type, const void* params);
/* A smaller chord height gives a finer tessellation of a curved surface. */
PRO_TK_CALL ProError ProSurfaceTessellationGet(ProSurface surface,
                                               ProSurfaceTessellationInput input,
                                               ProTessellation* tessellation);
PRO_TK_CALL ProError ProTessellationFree(ProTessellation* tessellation);
/* Each getter hands out a new ProArray, released with ProArrayFree. */
PRO_TK_CALL ProError ProTessellationVerticesGet(ProTessellation tessellation, Pro3dPnt** vertices);
PRO_TK_CALL ProError ProTessellationNormalsGet(ProTessellation tessellation, ProVector** normals);
PRO_TK_CALL ProError ProTessellationParamsGet(ProTessellation tessellation, ProUvParam** params);
PRO_TK_CALL ProError ProTessellationFacetsGet(ProTessellation tessellation, ProTriangle** facets);

/* ---- appearances and textures ------------------------------------------------- */

/* Appearance of an item. Field offsets as the host lays them out with a
 * 2-byte wchar_t: diffuse at 8, colour at 40, label at 96, name at 616; the
 * record is 2176 bytes there. Read the fields by name: with a 4-byte wchar_t
 * the texts lie elsewhere. */
typedef struct {
  double ambient;
  double diffuse;
  double highlight;
  double shininess;
  double transparency;
  double color_rgb[3];
  double highlight_rgb[3];
  double reflection;
  wchar_t label[PRO_PATH_SIZE]; /* empty: the item has no appearance of its own */
  wchar_t name[PRO_PATH_SIZE];
  unsigned char reserved[1040];
} ProSurfaceAppearanceProps;

/* Texture of an item's appearance; image_name at byte 260, 780 bytes. */
typedef struct {
  char reserved0[PRO_PATH_SIZE];
  char image_name[PRO_PATH_SIZE];
  char reserved1[PRO_PATH_SIZE];
} ProSurfaceTextureProps;

/* item NULL: the appearance for no item. Non-zero when the item has none. */
PRO_TK_CALL ProError ProSurfaceAppearancepropsGet(ProModelitem* item,
                                                  ProSurfaceAppearanceProps* props);
PRO_TK_CALL ProError ProSurfaceTexturepropsGet(ProModelitem* item, ProSurfaceTextureProps* props);
/* Full path of a texture named by its image name or by its path. flag and
 * *out are reserved (pass 1; *out is set to 0). */
PRO_TK_CALL ProError ProTexturePathGet(const wchar_t* texture_name, int flag, int* out,
                                       ProPath path);

/* ---- curve data ------------------------------------------------------------------ */

typedef struct ProCurvedataRecord ProCurvedata;

typedef int ProEnttype;
#define PRO_ENT_NONE 0
#define PRO_ENT_LINE 2
#define PRO_ENT_ARC 3
#define PRO_ENT_B_SPLINE 19

PRO_TK_CALL ProError ProCurvedataAlloc(ProCurvedata** data);
PRO_TK_CALL ProError ProCurvedataMemoryFree(ProCurvedata* data);
/* PRO_ENT_NONE for a record that holds no curve. */
PRO_TK_CALL ProError ProCurvedataTypeGet(ProCurvedata* data, ProEnttype* type);
/* Fills data with a B-spline. The values are copied; arrays that came from
 * ProArrayAlloc pass to the record and must not be freed by the caller.
 * weights may be NULL (not rational). */
PRO_TK_CALL ProError ProBsplinedataInit(int degree, double* knots, double* weights,
                                        Pro3dPnt* points, int num_knots, int num_points,
                                        ProCurvedata* data);
/* Hands out new ProArrays (knots, weights or NULL, points) that the caller
 * releases with ProArrayFree. Any out-parameter may be NULL. */
PRO_TK_CALL ProError ProBsplinedataGet(ProCurvedata* data, int* degree, double** knots,
                                       double** weights, Pro3dPnt** points, int* num_knots,
                                       int* num_points);

/* ---- interface data and surface data --------------------------------------------- */

typedef struct ProIntfDataRecord ProIntfData;
typedef struct ProEdgedataRecord ProEdgedata;
typedef struct ProSurfacedataRecord ProSurfacedata;
typedef struct ProQuiltdataRecord ProQuiltdata;
typedef struct ProSurfaceshapedataRecord ProSurfaceshapedata;

/* Conversion options of ProPartToProIntfData. */
typedef struct {
  unsigned int flags;
  int surface_form; /* 2: B-spline surfaces */
  int curve_form;   /* 2: B-spline curves */
} ProIntfDataOptions;

typedef int ProSrftype;
#define PRO_SRF_NONE 0
#define PRO_SRF_PLANE 1
#define PRO_SRF_CYLINDER 2
#define PRO_SRF_B_SPLINE 19

typedef int ProSurfaceOrient;
#define PRO_SURF_ORIENT_OUT 1
#define PRO_SURF_ORIENT_IN -1

/* A contour of a surface record; edge_ids is a ProArray of int owned by the
 * record. */
typedef struct {
  ProContourTraversal traversal;
  int* edge_ids;
} ProContourdata;

PRO_TK_CALL ProError ProIntfDataAlloc(ProIntfData** data);
PRO_TK_CALL ProError ProIntfDataFree(ProIntfData* data);
PRO_TK_CALL ProError ProPartToProIntfData(ProPart part, ProIntfDataOptions* options,
                                          ProIntfData* data);
PRO_TK_CALL ProError ProIntfDataEdgeCount(ProIntfData* data, int* count);
/* A new edge record, released with ProEdgedataMemoryFree. */
PRO_TK_CALL ProError ProIntfDataEdgeGet(ProIntfData* data, int index, ProEdgedata** edge);
PRO_TK_CALL ProError ProIntfDataSurfaceCount(ProIntfData* data, int* count);
/* Lends a record of the interface data; valid until ProIntfDataFree. */
PRO_TK_CALL ProError ProIntfDataSurfaceGet(ProIntfData* data, int index, ProSurfacedata** surface);
PRO_TK_CALL ProError ProIntfDataQuiltCount(ProIntfData* data, int* count);
/* A new quilt record, released with ProQuiltdataMemoryFree; the surface
 * records it lists are lent by the interface data. */
PRO_TK_CALL ProError ProIntfDataQuiltGet(ProIntfData* data, int index, ProQuiltdata** quilt);
PRO_TK_CALL ProError ProQuiltdataMemoryFree(ProQuiltdata* quilt);
/* *surfaces: ProArray of surface record pointers owned by the quilt record
 * (entries may be NULL). */
PRO_TK_CALL ProError ProQuiltdataGet(ProQuiltdata* quilt, ProSurfacedata*** surfaces);

/* Edge record: per side (0 and 1) a surface id, a direction and a UV curve
 * copied into a caller's record. A UV curve runs along the edge; direction 1
 * says that the side's contour runs against the edge (so against the curve),
 * 0 that it runs along. A side without a UV curve leaves its record holding
 * none (PRO_ENT_NONE). Any out-parameter may be NULL; uv_curves[i] may be
 * NULL to skip a side. */
PRO_TK_CALL ProError ProEdgedataGet(ProEdgedata* edge, int* id, int surface_ids[2],
                                    int directions[2], ProCurvedata* uv_curves[2],
                                    ProCurvedata* xyz_curve);
PRO_TK_CALL ProError ProEdgedataMemoryFree(ProEdgedata* edge);

/* Surface record accessor; out-parameters may be NULL. *shape is lent by the
 * record. */
PRO_TK_CALL ProError ProSurfacedataGet(ProSurfacedata* data, ProSrftype* type, ProUvParam uv_min,
                                       ProUvParam uv_max, ProSurfaceOrient* orient,
                                       ProSurfaceshapedata** shape, int* id);
/* *contours: ProArray of ProContourdata owned by the record. */
PRO_TK_CALL ProError ProSurfacedataContourArrayGet(ProSurfacedata* data, ProContourdata** contours);
/* Lends the B-spline of a surface shape: degrees, knots, weights (NULL when
 * not rational) and control points (u index outer, v index inner, so point
 * (i, j) is at i * nv + j). Non-zero when the shape is no B-spline. */
PRO_TK_CALL ProError ProBsplinesrfdataGet(ProSurfaceshapedata* shape, int degree[2],
                                          double** u_knots, double** v_knots, double** weights,
                                          Pro3dPnt** points, int* num_u_knots, int* num_v_knots,
                                          int* num_points);

/* Geometry-item data of a surface. */
typedef struct {
  ProType type; /* PRO_TYPE_SURFACE */
  ProSurfacedata* surface;
} ProGeomitemdata;

/* A new record, released with ProGeomitemdataFree. */
PRO_TK_CALL ProError ProSurfaceDataGet(ProSurface surface, ProGeomitemdata** data);
PRO_TK_CALL ProError ProGeomitemdataFree(ProGeomitemdata** data);

/* ---- commands and icons ------------------------------------------------------------ */

typedef struct ProCmdHandle* ProCmdId;
typedef int ProCmdAccessState;
#define PRO_CMD_ACCESS_REMOVE 0
#define PRO_CMD_ACCESS_INVISIBLE 1
#define PRO_CMD_ACCESS_UNAVAILABLE 2
#define PRO_CMD_ACCESS_AVAILABLE 3

typedef int (*ProCmdActionFn)(ProCmdId command, void* value, void* data);
typedef ProCmdAccessState (*ProCmdAccessFn)(int access_mode);

PRO_TK_CALL ProError ProCmdActionAdd(const char* name, ProCmdActionFn action, int priority,
                                     ProCmdAccessFn access, ProBoolean allow_in_non_active,
                                     ProBoolean allow_in_accessory, ProCmdId* id);
/* Keys are looked up in msg_file in the text directory. */
PRO_TK_CALL ProError ProCmdDesignate(ProCmdId id, const char* label_key, const char* help_key,
                                     const char* description_key, const wchar_t* msg_file);
/* icon_file is looked up in the resource folder of the text directory. */
PRO_TK_CALL ProError ProCmdIconSet(ProCmdId id, const char* icon_file);

/* ---- messages and file dialogs ------------------------------------------------------ */

/* Writes the text of key from msg_file (text directory) into buffer, which
 * holds PRO_LINE_SIZE characters; longer texts are cut. An unknown key or
 * missing file gives the key itself and PRO_TK_E_NOT_FOUND. */
PRO_TK_CALL ProError ProMessageToBuffer(wchar_t* buffer, const wchar_t* msg_file, const char* key);

/* File dialogs; shortcut lists may be NULL. result holds PRO_PATH_SIZE
 * characters. PRO_TK_USER_ABORT when the user cancelled. */
PRO_TK_CALL ProError ProFileSave(const wchar_t* title, const wchar_t* filter,
                                 ProLine* shortcut_paths, ProLine* shortcut_names,
                                 const wchar_t* default_folder, const wchar_t* default_name,
                                 ProPath result);
PRO_TK_CALL ProError ProFileOpen(const wchar_t* title, const wchar_t* filter,
                                 ProLine* shortcut_paths, ProLine* shortcut_names,
                                 const wchar_t* default_folder, const wchar_t* default_name,
                                 ProPath result);

/* ---- dialogs ------------------------------------------------------------------------- */

/* Placement of a component in its dialog's or layout's grid. */
typedef struct {
  int row;
  int column;
  int horz_cells;
  int vert_cells;
  ProBoolean attach_top;
  ProBoolean attach_bottom;
  ProBoolean attach_left;
  ProBoolean attach_right;
  ProBoolean horz_resize;
  ProBoolean vert_resize;
  int top_offset;
  int bottom_offset;
  int left_offset;
  int right_offset;
} ProUIGridopts;

typedef void (*ProUIAction)(char* dialog, char* component, ProAppData data);

/* Spin box input types */
#define PROUISPINBOX_INPUT_INTEGER 1
#define PROUISPINBOX_INPUT_DOUBLE 3
/* Input panel input types */
#define PROUIINPUTPANEL_INPUT_STRING 1

PRO_TK_CALL ProError ProUIDialogCreate(const char* dialog, const char* resource);
PRO_TK_CALL ProError ProUIDialogDisableResizing(const char* dialog);
/* Runs the dialog modally until an action calls ProUIDialogExit; *status is
 * the exit status. */
PRO_TK_CALL ProError ProUIDialogActivate(const char* dialog, int* status);
PRO_TK_CALL ProError ProUIDialogExit(const char* dialog, int status);
PRO_TK_CALL ProError ProUIDialogDestroy(const char* dialog);

PRO_TK_CALL ProError ProUIDialogLabelAdd(const char* dialog, const char* component,
                                         ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogSpinboxAdd(const char* dialog, const char* component,
                                           ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogSliderAdd(const char* dialog, const char* component,
                                          ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogCheckbuttonAdd(const char* dialog, const char* component,
                                               ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogRadiogroupAdd(const char* dialog, const char* component,
                                              ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogSeparatorAdd(const char* dialog, const char* component,
                                             ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogLayoutAdd(const char* dialog, const char* component,
                                          ProUIGridopts* grid);
PRO_TK_CALL ProError ProUIDialogPushbuttonAdd(const char* dialog, const char* component,
                                              ProUIGridopts* grid);
PRO_TK_CALL ProError ProUILayoutPushbuttonAdd(const char* dialog, const char* layout,
                                              const char* component, ProUIGridopts* grid);
PRO_TK_CALL ProError ProUILayoutInputpanelAdd(const char* dialog, const char* layout,
                                              const char* component, ProUIGridopts* grid);

PRO_TK_CALL ProError ProUILabelTextSet(const char* dialog, const char* component,
                                       const wchar_t* text);
PRO_TK_CALL ProError ProUILabelUnattachLeft(const char* dialog, const char* component);
PRO_TK_CALL ProError ProUILabelUnattachRight(const char* dialog, const char* component);

PRO_TK_CALL ProError ProUISpinboxInputtypeSet(const char* dialog, const char* component, int type);
PRO_TK_CALL ProError ProUISpinboxDigitsSet(const char* dialog, const char* component, int digits);
PRO_TK_CALL ProError ProUISpinboxDoubleSet(const char* dialog, const char* component, double value);
PRO_TK_CALL ProError ProUISpinboxDoubleincrementSet(const char* dialog, const char* component,
                                                    double value);
PRO_TK_CALL ProError ProUISpinboxFastdoubleincrementSet(const char* dialog, const char* component,
                                                        double value);
PRO_TK_CALL ProError ProUISpinboxMindoubleSet(const char* dialog, const char* component,
                                              double value);
PRO_TK_CALL ProError ProUISpinboxMaxdoubleSet(const char* dialog, const char* component,
                                              double value);
PRO_TK_CALL ProError ProUISpinboxUpdateActionSet(const char* dialog, const char* component,
                                                 ProUIAction action, ProAppData data);
PRO_TK_CALL ProError ProUISpinboxHelptextSet(const char* dialog, const char* component,
                                             const wchar_t* text);
PRO_TK_CALL ProError ProUISpinboxDoubleGet(const char* dialog, const char* component,
                                           double* value);

PRO_TK_CALL ProError ProUISliderLengthSet(const char* dialog, const char* component, int length);
PRO_TK_CALL ProError ProUISliderMinintegerSet(const char* dialog, const char* component, int value);
PRO_TK_CALL ProError ProUISliderMaxintegerSet(const char* dialog, const char* component, int value);
PRO_TK_CALL ProError ProUISliderIntegerSet(const char* dialog, const char* component, int value);
PRO_TK_CALL ProError ProUISliderOrientationSet(const char* dialog, const char* component,
                                               int orientation);
PRO_TK_CALL ProError ProUISliderUpdateActionSet(const char* dialog, const char* component,
                                                ProUIAction action, ProAppData data);
PRO_TK_CALL ProError ProUISliderEnableTracking(const char* dialog, const char* component);
PRO_TK_CALL ProError ProUISliderHelptextSet(const char* dialog, const char* component,
                                            const wchar_t* text);
PRO_TK_CALL ProError ProUISliderIntegerGet(const char* dialog, const char* component, int* value);

PRO_TK_CALL ProError ProUICheckbuttonTextSet(const char* dialog, const char* component,
                                             const wchar_t* text);
PRO_TK_CALL ProError ProUICheckbuttonHelptextSet(const char* dialog, const char* component,
                                                 const wchar_t* text);
/* Sets the check mark. */
PRO_TK_CALL ProError ProUICheckbuttonSet(const char* dialog, const char* component);
PRO_TK_CALL ProError ProUICheckbuttonGetState(const char* dialog, const char* component,
                                              ProBoolean* state);

PRO_TK_CALL ProError ProUIRadiogroupNamesSet(const char* dialog, const char* component, int count,
                                             char** names);
PRO_TK_CALL ProError ProUIRadiogroupLabelsSet(const char* dialog, const char* component, int count,
                                              wchar_t** labels);
PRO_TK_CALL ProError ProUIRadiogroupOrientationSet(const char* dialog, const char* component,
                                                   int orientation);
PRO_TK_CALL ProError ProUIRadiogroupHelptextSet(const char* dialog, const char* component,
                                                const wchar_t* text);
/* Every name must be one of the group's names. */
PRO_TK_CALL ProError ProUIRadiogroupSelectednamesSet(const char* dialog, const char* component,
                                                     int count, char** names);
/* *names: released with ProStringarrayFree(*names, *count). */
PRO_TK_CALL ProError ProUIRadiogroupSelectednamesGet(const char* dialog, const char* component,
                                                     int* count, char*** names);

PRO_TK_CALL ProError ProUILayoutUnattachLeft(const char* dialog, const char* component);
PRO_TK_CALL ProError ProUILayoutUnattachRight(const char* dialog, const char* component);

PRO_TK_CALL ProError ProUIInputpanelInputtypeSet(const char* dialog, const char* component,
                                                 int type);
/* Texts longer than the maximum length are cut to it. */
PRO_TK_CALL ProError ProUIInputpanelMaxlenSet(const char* dialog, const char* component,
                                              int length);
PRO_TK_CALL ProError ProUIInputpanelValueSet(const char* dialog, const char* component,
                                             const wchar_t* text);
/* *value: released with ProWstringFree. */
PRO_TK_CALL ProError ProUIInputpanelWidestringGet(const char* dialog, const char* component,
                                                  wchar_t** value);

PRO_TK_CALL ProError ProUIPushbuttonTextSet(const char* dialog, const char* component,
                                            const wchar_t* text);
PRO_TK_CALL ProError ProUIPushbuttonHelptextSet(const char* dialog, const char* component,
                                                const wchar_t* text);
PRO_TK_CALL ProError ProUIPushbuttonActivateActionSet(const char* dialog, const char* component,
                                                      ProUIAction action, ProAppData data);
PRO_TK_CALL ProError ProUIPushbuttonEnable(const char* dialog, const char* component);
PRO_TK_CALL ProError ProUIPushbuttonDisable(const char* dialog, const char* component);

/* ---- client entry points ------------------------------------------------------------ */

/* Exported by the plug-in library (from the client library); the host calls
 * them when it loads and unloads the plug-in. err_buff holds PRO_LINE_SIZE
 * characters. */
int user_initialize_plus(int argc, char* argv[], char* version, char* build, wchar_t* err_buff);
void user_terminate_plus(void);

/* Defined by the plug-in: its start and stop functions, which the client
 * library calls. initialize_plugin's result is returned to the host (0:
 * loaded). */
int initialize_plugin(int argc, char* argv[], char* version, char* build, wchar_t* err_buff);
void terminate_plugin(void);

#ifdef __cplusplus
}
#endif

#endif /* PROTOOLKIT_H */
