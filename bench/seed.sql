-- 1,000 consumers, 2,000 transactions (two per consumer), 6,000 instalments (three per
-- transaction), then fresh planner statistics.
INSERT INTO konsumens (nik, full_name, legal_name, place_birth, salary, foto_ktp, foto_selfie,
                       date_birth, created_date, updated_date)
SELECT lpad(g::text, 16, '0'), 'Konsumen ' || g, 'K ' || g, 'Bandung', 5000000, 'ktp.jpg',
       'selfie.jpg', date '1970-01-01' + g, now(), now()
FROM generate_series(1, 1000) g;
INSERT INTO transaksis (id_konsumen, no_kontrak, otr, admin_fee, jml_cicilan, jml_bunga,
                        nama_aset, created_date, updated_date)
SELECT 1 + (g - 1) % 1000, 'K-' || g, 20000000, 500000, 12, 300000, 'Motor', now(), now()
FROM generate_series(1, 2000) g;
INSERT INTO transaksi_details (id__transaksi, bulan, cicilan, created_date, updated_date)
SELECT 1 + (g - 1) % 2000, 1 + (g - 1) / 2000, 1800000, now(), now()
FROM generate_series(1, 6000) g;
ANALYZE;
