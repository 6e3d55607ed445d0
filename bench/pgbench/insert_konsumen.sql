\set n random(1, 999999999)
INSERT INTO "konsumens" ("nik", "full_name", "legal_name", "place_birth", "salary", "foto_ktp", "foto_selfie", "date_birth", "created_date", "updated_date") VALUES (:n, :full_name, :legal_name, :place_birth, :salary, :foto_ktp, :foto_selfie, :date_birth, :now, :now) RETURNING "id";
